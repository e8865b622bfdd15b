// The shared escapes and the decimal forms of numbers.
//
// The digits come from the C library's printf, which is in the program anyway and rounds exactly.
// The standard library's floating-point to_chars would give the same text, but linked statically
// it brings some 170 kB of tables into the setup program. Whether a decimal reads back as the
// double is decided here with exact integers, not by strtod: the Windows C library's strtod
// rounds some decimals next to a power of two to the wrong neighbour.
#include "base/literal_text.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

namespace quelvar {
namespace {

// A positive decimal of a few significant digits: digits[0].digits[1...] × 10^exponent.
struct Decimal {
    std::string digits;
    int exponent = 0;
};

// `magnitude` rounded to `significant` digits: to the nearest, ties to even, as printf rounds.
Decimal rounded(double magnitude, int significant) {
    std::array<char, 48> text{};
    std::snprintf(text.data(), text.size(), "%.*e", significant - 1, magnitude);
    Decimal decimal;
    const char* c = text.data();
    for (; *c != 'e'; ++c) {
        if (*c >= '0' && *c <= '9')
            decimal.digits += *c;
    }
    decimal.exponent = std::atoi(c + 1);
    return decimal;
}

// An unsigned integer as large as comparing a decimal with a double needs (some 800 bits),
// in 32-bit limbs, lowest first.
class BigInteger {
  public:
    explicit BigInteger(std::uint64_t value)
        : limbs_{static_cast<std::uint32_t>(value), static_cast<std::uint32_t>(value >> 32)} {}

    void multiplyByPowerOfFive(int exponent) {
        // 5^13 is the largest power of five in a limb.
        for (; exponent > 0; exponent -= 13)
            multiply(exponent >= 13 ? 1220703125u : kSmallPowersOfFive[exponent]);
    }

    void shiftLeft(int bits) {
        limbs_.insert(limbs_.begin(), static_cast<std::size_t>(bits / 32), 0);
        if (const int rest = bits % 32; rest != 0) {
            std::uint32_t carry = 0;
            for (std::uint32_t& limb : limbs_) {
                const std::uint32_t next = limb >> (32 - rest);
                limb = (limb << rest) | carry;
                carry = next;
            }
            limbs_.push_back(carry);
        }
    }

    // Negative, zero or positive as `a` is below, equal to or above `b`.
    friend int compare(BigInteger a, BigInteger b) {
        a.trim();
        b.trim();
        if (a.limbs_.size() != b.limbs_.size())
            return a.limbs_.size() < b.limbs_.size() ? -1 : 1;
        for (std::size_t i = a.limbs_.size(); i-- > 0;) {
            if (a.limbs_[i] != b.limbs_[i])
                return a.limbs_[i] < b.limbs_[i] ? -1 : 1;
        }
        return 0;
    }

  private:
    static constexpr std::uint32_t kSmallPowersOfFive[] = {
        1, 5, 25, 125, 625, 3125, 15625, 78125, 390625, 1953125, 9765625, 48828125, 244140625};

    void multiply(std::uint32_t factor) {
        std::uint64_t carry = 0;
        for (std::uint32_t& limb : limbs_) {
            carry += static_cast<std::uint64_t>(limb) * factor;
            limb = static_cast<std::uint32_t>(carry);
            carry >>= 32;
        }
        if (carry != 0)
            limbs_.push_back(static_cast<std::uint32_t>(carry));
    }

    void trim() {
        while (!limbs_.empty() && limbs_.back() == 0)
            limbs_.pop_back();
    }

    std::vector<std::uint32_t> limbs_;
};

// The sign of decimal × 10^decimalExponent − binary × 2^binaryExponent.
int compareScaled(std::uint64_t decimal, int decimalExponent, std::uint64_t binary,
                  int binaryExponent) {
    // 10^k is 5^k × 2^k: the fives go to the side where k is positive, the twos line up.
    BigInteger left(decimal);
    BigInteger right(binary);
    if (decimalExponent >= 0)
        left.multiplyByPowerOfFive(decimalExponent);
    else
        right.multiplyByPowerOfFive(-decimalExponent);
    if (decimalExponent > binaryExponent)
        left.shiftLeft(decimalExponent - binaryExponent);
    else
        right.shiftLeft(binaryExponent - decimalExponent);
    return compare(left, right);
}

// Whether `decimal` reads back as `magnitude` (positive, finite): whether it lies between the
// midpoints to the neighbouring doubles, on them when a tie goes to `magnitude`'s even mantissa.
bool readsBack(const Decimal& decimal, double magnitude) {
    const auto bits = std::bit_cast<std::uint64_t>(magnitude);
    const auto biasedExponent = static_cast<int>(bits >> 52);
    const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
    const std::uint64_t mantissa =
        biasedExponent == 0 ? fraction : fraction | std::uint64_t{1} << 52;
    const int exponent = (biasedExponent == 0 ? 1 : biasedExponent) - 1075;
    // In quarters of the mantissa's unit: the midpoint above is two away, the one below too, or
    // one at a power of two, where the double below is half as far as the one above.
    const std::uint64_t above = 4 * mantissa + 2;
    const std::uint64_t below = 4 * mantissa - (fraction == 0 && biasedExponent > 1 ? 1 : 2);
    const int scale = decimal.exponent - static_cast<int>(decimal.digits.size()) + 1;
    std::uint64_t digits = 0;
    for (const char digit : decimal.digits)
        digits = digits * 10 + static_cast<std::uint64_t>(digit - '0');
    const int fromBelow = compareScaled(digits, scale, below, exponent - 2);
    const int fromAbove = compareScaled(digits, scale, above, exponent - 2);
    const bool ends = mantissa % 2 == 0;
    return (fromBelow > 0 || (ends && fromBelow == 0)) &&
           (fromAbove < 0 || (ends && fromAbove == 0));
}

// The decimal one unit in the last digit above: 1.29 → 1.30, 9.99 → 10.0.
Decimal nextUp(Decimal decimal) {
    std::size_t i = decimal.digits.size();
    while (i > 0 && decimal.digits[i - 1] == '9')
        decimal.digits[--i] = '0';
    if (i == 0) {
        decimal.digits.insert(decimal.digits.begin(), '1');
        decimal.digits.pop_back();
        ++decimal.exponent;
    } else {
        ++decimal.digits[i - 1];
    }
    return decimal;
}

// The decimal of `significant` digits nearest `magnitude` among those that read back as it, if
// any does.
std::optional<Decimal> readingBack(double magnitude, int significant) {
    Decimal nearest = rounded(magnitude, significant);
    if (readsBack(nearest, magnitude))
        return nearest;
    // At a power of two the doubles below lie twice as close as those above, so the nearest
    // decimal may fall below the range that reads back while the next one up lies inside it.
    Decimal up = nextUp(nearest);
    if (readsBack(up, magnitude))
        return up;
    return std::nullopt;
}

// The fewest significant digits that read back as `magnitude` (finite, not zero), the nearest
// such decimal when there are several.
Decimal shortest(double magnitude) {
    // Seventeen digits always read back, and if some number of digits does, any more do too: the
    // fewest are found by halving.
    int fewest = 17;
    Decimal best = rounded(magnitude, fewest);
    int low = 1;
    while (low < fewest) {
        const int middle = (low + fewest) / 2;
        if (std::optional<Decimal> found = readingBack(magnitude, middle)) {
            best = std::move(*found);
            fewest = middle;
        } else {
            low = middle + 1;
        }
    }
    while (best.digits.size() > 1 && best.digits.back() == '0')
        best.digits.pop_back();
    return best;
}

std::string scientific(const Decimal& decimal) {
    std::string out(1, decimal.digits[0]);
    if (decimal.digits.size() > 1) {
        out += '.';
        out.append(decimal.digits, 1);
    }
    out += decimal.exponent < 0 ? "e-" : "e+";
    const std::string exponent = std::to_string(std::abs(decimal.exponent));
    if (exponent.size() < 2)
        out += '0';
    return out + exponent;
}

// A fraction's digits in place: 0.00125, 12.5.
std::string fixed(const Decimal& decimal) {
    if (decimal.exponent < 0)
        return "0." + std::string(static_cast<std::size_t>(-decimal.exponent - 1), '0') +
               decimal.digits;
    std::string out = decimal.digits;
    const auto whole = static_cast<std::size_t>(decimal.exponent) + 1;
    if (out.size() > whole)
        out.insert(whole, 1, '.');
    else
        out.append(whole - out.size(), '0');
    return out;
}

std::string notFinite(double value) {
    return std::string(std::signbit(value) ? "-" : "") + (std::isnan(value) ? "nan" : "inf");
}

}  // namespace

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
    if (!std::isfinite(value))
        return notFinite(value);
    const std::string sign = std::signbit(value) ? "-" : "";
    const double magnitude = std::fabs(value);
    if (magnitude == 0)
        return sign + "0";
    if (magnitude < smallestFixed || magnitude >= 1e21)
        return sign + scientific(shortest(magnitude));
    // A whole number is written out in full, every digit its exact value's: 2^60 is
    // 1152921504606846976, not the 1152921504606847000 that its shortest digits would pad.
    if (magnitude == std::trunc(magnitude))
        return sign + fixedDecimal(magnitude, 0);
    return sign + fixed(shortest(magnitude));
}

std::string fixedDecimal(double value, int decimals) {
    if (!std::isfinite(value))
        return notFinite(value);
    // Wide enough for the largest double with a hundred decimals.
    std::array<char, 512> text{};
    const int length = std::snprintf(text.data(), text.size(), "%.*f", decimals, value);
    if (length < 0 || static_cast<std::size_t>(length) >= text.size())
        return "NaN";
    return std::string(text.data(), static_cast<std::size_t>(length));
}

}  // namespace quelvar
