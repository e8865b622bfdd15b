// Pieces that the JSON writer and the formatter share when they write text and numbers as
// literals: the short backslash escapes, and the decimal forms of a number.
#pragma once

#include <string>
#include <string_view>

namespace quelvar {

// The escape that JSON and C-like string literals both give `cp` (\" \\ \b \f \n \r \t); empty
// when it has none of them.
std::string_view shortEscape(char32_t cp);

// The shortest decimal form that reads back as the same finite value: fixed notation for
// magnitudes from `smallestFixed` below 1e21 (and zero), scientific outside them ("1e-07"). A
// whole number in fixed notation has all the digits of its exact value. "nan", "inf", "-inf" for
// the others.
std::string shortestDecimal(double value, double smallestFixed);

// `value` with `decimals` digits after the point (none: no point), rounded from its exact binary
// value to the nearest, ties to even: 0.125 with two is "0.12". "nan", "inf", "-inf" as above.
std::string fixedDecimal(double value, int decimals);

}  // namespace quelvar
