// The formatter's verbs, and the compact forms of durations and numbers they print.
#include "base/text_format.hpp"

#include "base/literal_text.hpp"
#include "base/utf8.hpp"

#include <algorithm>
#include <cmath>

namespace quelvar {
namespace {

// Go prints fractions of a unit with trailing zeros removed: 1.5s, 1.25ms.
void appendFraction(std::string& out, std::uint64_t value, int digits) {
    std::string frac;
    bool any = false;
    // Digits come off the low end, and zeros are dropped until the first other digit. The loop
    // runs the full width, so inner zeros stay: 50 with three digits gives .05, 250 gives .25, and
    // 0 appends nothing.
    for (int i = 0; i < digits; ++i) {
        const auto digit = static_cast<char>('0' + value % 10);
        value /= 10;
        if (digit != '0' || any) {
            any = true;
            frac.insert(frac.begin(), digit);
        }
    }
    if (any) {
        out += '.';
        out += frac;
    }
}

std::string formatDurationUnits(std::uint64_t ns) {
    std::string out;
    if (ns < 1'000'000'000ULL) {
        // Under a second: the largest unit that gives a leading digit.
        int precision = 0;
        std::string unit;
        if (ns < 1'000ULL) {
            return std::to_string(ns) + "ns";
        } else if (ns < 1'000'000ULL) {
            precision = 3;
            // The two bytes are the micro sign in UTF-8.
            unit = "\xC2\xB5s";
        } else {
            precision = 6;
            unit = "ms";
        }
        // The scale has as many zeros as the precision has digits, so the remainder fits exactly:
        // 1500000 ns is 1 with 500000 left over, printed as 1.5ms.
        std::uint64_t scale = precision == 3 ? 1'000ULL : 1'000'000ULL;
        out = std::to_string(ns / scale);
        appendFraction(out, ns % scale, precision);
        return out + unit;
    }
    const std::uint64_t seconds = ns / 1'000'000'000ULL;
    const std::uint64_t fraction = ns % 1'000'000'000ULL;
    // 90.5 seconds leave 30 here, then the fraction, and one minute below: 1m30.5s.
    std::string secondsText = std::to_string(seconds % 60);
    appendFraction(secondsText, fraction, 9);
    const std::uint64_t minutes = seconds / 60;
    if (minutes == 0)
        return secondsText + "s";
    const std::uint64_t hours = minutes / 60;
    // Once there are hours, zero minutes and seconds are still printed: 3600 seconds give 1h0m0s.
    // Hours are the largest unit and grow without being split into days.
    out = (hours > 0 ? std::to_string(hours) + "h" : std::string()) + std::to_string(minutes % 60) +
          "m" + secondsText + "s";
    return out;
}

// Writes the highest of `width` hex digits first, zeros included; bits above them are dropped.
void appendHex(std::string& out, unsigned value, int width) {
    static constexpr char kDigits[] = "0123456789abcdef";
    for (int shift = (width - 1) * 4; shift >= 0; shift -= 4)
        out += kDigits[(value >> shift) & 0xF];
}

// More decimals than a double can carry print as zeros; the count stops here.
constexpr int kMostDecimals = 100;

}  // namespace

std::string formatDuration(Duration d) {
    const auto count = d.count();
    // Handled apart because formatDurationUnits would print zero as 0ns.
    if (count == 0)
        return "0s";
    if (count < 0) {
        // Negating the lowest count directly would overflow. Adding one first keeps the negation
        // in range, and the one is put back after the conversion to unsigned: -5 becomes 4, then
        // 5.
        return "-" + formatDurationUnits(static_cast<std::uint64_t>(-(count + 1)) + 1);
    }
    return formatDurationUnits(static_cast<std::uint64_t>(count));
}

std::string quoteText(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        const std::size_t len = decodeUtf8(text, i, cp);
        // A byte that is not valid UTF-8 keeps its value in the output, as \xff for 0xFF, where
        // the JSON writer's quoteString puts a replacement character.
        if (len == 0) {
            out += "\\x";
            appendHex(out, static_cast<unsigned char>(text[i]), 2);
            ++i;
            continue;
        }
        if (const std::string_view escape = shortEscape(cp); !escape.empty()) {
            out += escape;
        } else if (cp == '\a' || cp == '\v') {
            // Both lie below 0x20, so they must be matched before the \x branch.
            out += cp == '\a' ? "\\a" : "\\v";
        } else if (cp < 0x20 || cp == 0x7F) {
            out += "\\x";
            appendHex(out, static_cast<unsigned>(cp), 2);
        } else {
            out.append(text.substr(i, len));
        }
        i += len;
    }
    out += '"';
    return out;
}

std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // Bytes of multi-byte UTF-8 characters lie outside A to Z and pass through unchanged.
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string formatNumber(double value) {
    // NaN and the infinities are answered here because shortestDecimal spells them differently, as
    // nan and inf.
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "+Inf" : "-Inf";
    // Below 1e-4 the exponent form starts, and its two-digit exponent stays: 0.00001 is 1e-05,
    // where the JSON writer gives 1e-5.
    return shortestDecimal(value, 1e-4);
}

// Each verb takes the next argument in order, while %% takes none. Arguments left over at the end
// are not printed.
std::string formatWith(std::string_view format, std::initializer_list<FormatArg> args) {
    std::string out;
    auto next = args.begin();
    for (std::size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        // A single % as the last character is copied as it is.
        if (c != '%' || i + 1 == format.size()) {
            out += c;
            continue;
        }
        ++i;
        if (format[i] == '%') {
            out += '%';
            continue;
        }
        // Minus one means that no precision was given, and %f then prints six decimals. A point
        // without digits, as in %.f, means zero decimals.
        int decimals = -1;
        if (format[i] == '.') {
            decimals = 0;
            ++i;
            while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
                // Capped as it is read: a long run of digits must not overflow the count.
                decimals = std::min(decimals * 10 + (format[i] - '0'), kMostDecimals);
                ++i;
            }
            // A format that ends inside the precision, such as "%.2", has no verb: the loop stops
            // and nothing is printed for it.
            if (i == format.size())
                break;
        }
        const char verb = format[i];
        if (next == args.end()) {
            out += "%!";
            out += verb;
            out += "(MISSING)";
            continue;
        }
        const FormatArg& arg = *next++;
        // The argument's type decides the form, and the verb only adjusts it: q quotes strings and
        // errors, f sets decimals for numbers. Any other verb prints the plain form, so %d with a
        // string prints the string.
        std::visit(
            [&](const auto& v) {
                using V = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<V, std::string_view>) {
                    out += verb == 'q' ? quoteText(v) : std::string(v);
                } else if constexpr (std::is_same_v<V, std::int64_t> ||
                                     std::is_same_v<V, std::uint64_t>) {
                    if (verb == 'f') {
                        // The conversion to double can round integers beyond 2^53.
                        out += fixedDecimal(static_cast<double>(v), decimals < 0 ? 6 : decimals);
                    } else {
                        out += std::to_string(v);
                    }
                } else if constexpr (std::is_same_v<V, double>) {
                    out += verb == 'f' ? fixedDecimal(v, decimals < 0 ? 6 : decimals)
                                       : formatNumber(v);
                } else if constexpr (std::is_same_v<V, bool>) {
                    out += v ? "true" : "false";
                } else if constexpr (std::is_same_v<V, Duration>) {
                    out += formatDuration(v);
                } else if constexpr (std::is_same_v<V, const Error*>) {
                    // The pointer is followed unchecked, so an argument holding an Error pointer
                    // must not hold null.
                    out += verb == 'q' ? quoteText(v->text()) : v->text();
                } else {
                    out += "<nil>";
                }
            },
            arg.value);
    }
    return out;
}

}  // namespace quelvar
