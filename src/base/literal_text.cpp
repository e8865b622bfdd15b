// The shared escapes and the shortest decimal form.
#include "base/literal_text.hpp"

#include <array>
#include <charconv>
#include <cmath>

namespace quelvar {

std::string_view shortEscape(char32_t cp) {
    switch (cp) {
        case '"':
            return "\\\"";
        case '\\':
            return "\\\\";
        case '\b':
            return "\\b";
        case '\f':
            return "\\f";
        case '\n':
            return "\\n";
        case '\r':
            return "\\r";
        case '\t':
            return "\\t";
        default:
            return {};
    }
}

std::string shortestDecimal(double value, double smallestFixed) {
    std::array<char, 64> buffer{};
    const double magnitude = std::fabs(value);
    const bool exponent = magnitude != 0 && (magnitude < smallestFixed || magnitude >= 1e21);
    const auto [end, ec] =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                      exponent ? std::chars_format::scientific : std::chars_format::fixed);
    (void)ec;  // 64 characters hold any double in either notation
    return std::string(buffer.data(), end);
}

}  // namespace quelvar
