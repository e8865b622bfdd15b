// A GUI program, as the setup is, that writes its lines to whoever started it through
// connectParentOutput and writeOutputLine: from several threads at once, one line with text
// outside ASCII. Exits 0 when it had somewhere to write, 3 when not.
#include <string>
#include <thread>
#include <vector>

#include "platform/console.hpp"

namespace platform = quelvar::platform;

int main() {
    if (!platform::connectParentOutput())
        return 3;
    platform::writeOutputLine("ação concluída ✓");
    std::vector<std::thread> writers;
    for (int thread = 0; thread < 4; ++thread) {
        writers.emplace_back([thread] {
            for (int line = 0; line < 50; ++line) {
                platform::writeOutputLine("t" + std::to_string(thread) + " n" +
                                          std::to_string(line) + " " + std::string(300, 'x'));
            }
        });
    }
    for (auto& writer : writers)
        writer.join();
    return 0;
}
