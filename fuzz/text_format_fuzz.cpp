// The formatter fills fixed texts, but its arguments are often foreign (error texts, names the
// page sent) and its verbs meet every kind of value. No format and no argument may make it read
// out of bounds or fail; durations and numbers of any value have a printed form.
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

#include "base/text_format.hpp"
#include "fuzz_target.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quelvar;
    using quelvar::fuzz::require;
    std::int64_t number = 0;
    double real = 0;
    if (size >= sizeof number + sizeof real) {
        std::memcpy(&number, data, sizeof number);
        std::memcpy(&real, data + sizeof number, sizeof real);
    }
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto split = text.find('\0');
    const std::string_view format = text.substr(0, split);
    const std::string_view argument =
        split == std::string_view::npos ? std::string_view() : text.substr(split + 1);

    const Error cause(std::string{argument});
    const MaybeError none;
    (void)formatWith(format, {argument, number, static_cast<std::uint64_t>(number), real, true,
                              std::chrono::nanoseconds(number), cause, none});
    (void)formatWith(format, {});
    require(!formatDuration(std::chrono::nanoseconds(number)).empty(), "a duration prints");
    require(!formatNumber(real).empty(), "a number prints");
    // The program writes numbers without the standard library's to_chars (its tables are large);
    // the text must be the one to_chars gives.
    std::array<char, 512> expected{};
    if (std::isfinite(real)) {
        const double magnitude = std::fabs(real);
        const bool scientific = magnitude != 0 && (magnitude < 1e-4 || magnitude >= 1e21);
        const auto shortest =
            std::to_chars(expected.data(), expected.data() + expected.size(), real,
                          scientific ? std::chars_format::scientific : std::chars_format::fixed);
        require(formatNumber(real) == std::string_view(expected.data(), shortest.ptr),
                "a number prints as to_chars prints it");
    }
    const int decimals = static_cast<int>(static_cast<std::uint64_t>(number) % 101);
    const auto fixed = std::to_chars(expected.data(), expected.data() + expected.size(), real,
                                     std::chars_format::fixed, decimals);
    require(formatWith("%." + std::to_string(decimals) + "f", {real}) ==
                std::string_view(expected.data(), fixed.ptr),
            "a number with decimals prints as to_chars prints it");
    const std::string quoted = quoteText(argument);
    require(quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"',
            "a quoted text is quoted");
    return 0;
}
