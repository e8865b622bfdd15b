// printf-like formatting with the verbs that the program's fixed texts use, so those texts can
// stand in the code exactly as they are written:
//   %s  text, or a duration in its compact form (15s, 1m0s)
//   %d  integer
//   %v  any value in its default form; an absent error prints "<nil>"
//   %w  a wrapped error, printed like %v
//   %q  text double-quoted with Go-style escapes
//   %.Nf  a number with N decimals, rounded half to even on the binary value
//   %%  a percent sign
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>

#include "base/duration.hpp"
#include "base/error.hpp"

namespace quelvar {

// Go's compact duration form: "0s", "1.5s", "15s", "1m0s", "2h3m4s", "500ms", "1µs".
std::string formatDuration(Duration d);

// "%q" of a text.
std::string quoteText(std::string_view text);

// The text with A-Z made a-z and every other byte as it is: how Windows' paths, switches and
// e-mail addresses compare without letter case, for the ASCII they are made of.
std::string asciiLower(std::string_view text);

// "%g"-free shortest form of a double, as %v prints it.
std::string formatNumber(double value);

struct FormatArg {
    std::variant<std::string_view, std::int64_t, std::uint64_t, double, bool, Duration,
                 const Error*, std::monostate>
        value;

    FormatArg(std::string_view s) : value(s) {}
    FormatArg(const std::string& s) : value(std::string_view(s)) {}
    FormatArg(const char* s) : value(std::string_view(s)) {}
    FormatArg(bool b) : value(b) {}
    FormatArg(double d) : value(d) {}
    template <typename I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && std::is_signed_v<I>)
        FormatArg(I i)
        : value(static_cast<std::int64_t>(i)) {}
    template <typename I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && std::is_unsigned_v<I>)
        FormatArg(I i)
        : value(static_cast<std::uint64_t>(i)) {}
    template <typename Rep, typename Period>
    FormatArg(std::chrono::duration<Rep, Period> d)
        : value(std::chrono::duration_cast<Duration>(d)) {}
    FormatArg(const Error& e) : value(&e) {}
    FormatArg(const MaybeError& e) {
        if (e) {
            value = &*e;
        } else {
            value = std::monostate{};  // prints "<nil>"
        }
    }
};

std::string formatWith(std::string_view format, std::initializer_list<FormatArg> args);

template <typename... Args>
std::string sprintf(std::string_view format, const Args&... args) {
    return formatWith(format, {FormatArg(args)...});
}

// An error whose text is the formatted message.
template <typename... Args>
Error errorf(std::string_view format, const Args&... args) {
    return Error(formatWith(format, {FormatArg(args)...}));
}

// An error that wraps a cause: the format's %w prints it, and it stays the error's cause. The
// cause is the last argument.
template <typename... Args>
Error wrapError(std::string_view format, const Args&... args) {
    const auto all = std::tie(args...);
    const Error& cause = std::get<sizeof...(Args) - 1>(all);
    return Error(formatWith(format, {FormatArg(args)...}), cause);
}

}  // namespace quelvar
