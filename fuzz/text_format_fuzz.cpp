// The formatter fills fixed texts, but its arguments are often foreign (error texts, names the
// page sent) and its verbs meet every kind of value. No format and no argument may make it read
// out of bounds or fail; durations and numbers of any value have a printed form.
#include <chrono>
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
    const std::string quoted = quoteText(argument);
    require(quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"',
            "a quoted text is quoted");
    return 0;
}
