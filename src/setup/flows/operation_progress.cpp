// What every way of telling progress shares.
#include "setup/flows/operation_progress.hpp"

namespace quelvar {

std::string oneLine(std::string_view message) {
    std::string line;
    line.reserve(message.size());
    for (std::size_t i = 0; i < message.size(); ++i) {
        const char c = message[i];
        if (c == '\r' || c == '\n') {
            // Skipping the "\n" of a pair keeps it one blank: "a\r\nb" gives "a b", while "a\n\nb"
            // gets two blanks.
            if (c == '\r' && i + 1 < message.size() && message[i + 1] == '\n')
                ++i;
            line += ' ';
        } else {
            line += c;
        }
    }
    return line;
}

}  // namespace quelvar
