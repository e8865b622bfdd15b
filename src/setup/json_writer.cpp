/*
 * Turns a tree of JSON values into text. Both public writers start the same recursive descent at
 * depth 0: writeValue picks the form for the type held, and the array and object writers call it
 * again one level deeper, all appending to one string. An indent of zero or less selects the
 * compact form. Strings and member names pass through quoteString, which replaces malformed UTF-8,
 * and doubles pass through formatNumber, so odd input still yields valid JSON.
 */
#include "setup/json_writer.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace quelvar::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Returns the byte length of the character at i and puts its code point in cp, or returns 0 when
// the bytes are not valid UTF-8. E2 82 AC gives 3 and 0x20AC. The caller must pass i below the
// text size, and cp means nothing after a 0.
std::size_t validUtf8Length(std::string_view text, std::size_t i, char32_t& cp) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    std::size_t len = 0;
    char32_t min = 0;
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    } else if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // Checked before the continuation bytes are read, so a sequence cut off by the end of the text
    // is not read past it.
    if (i + len > text.size())
        return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    // The minimum rejects overlong forms: C0 80 decodes to 0, below the 0x80 that two bytes must
    // reach. Surrogates and values above 0x10FFFF are not characters either.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

void writeValue(std::string& out, const Value& value, int indent, int depth);

// Does nothing in compact form; otherwise indent 2 at depth 3 starts a line with six spaces.
void newline(std::string& out, int indent, int depth) {
    if (indent <= 0)
        return;
    out += '\n';
    out.append(static_cast<std::size_t>(indent * depth), ' ');
}

void writeArray(std::string& out, const Array& array, int indent, int depth) {
    out += '[';
    if (array.empty()) {
        out += ']';
        return;
    }
    for (std::size_t i = 0; i < array.size(); ++i) {
        if (i > 0)
            out += ',';
        newline(out, indent, depth + 1);
        writeValue(out, array[i], indent, depth + 1);
    }
    // Back at the container's own depth, so the closing bracket lines up with the line that opened
    // it.
    newline(out, indent, depth);
    out += ']';
}

void writeObject(std::string& out, const Object& object, int indent, int depth) {
    out += '{';
    if (object.members.empty()) {
        out += '}';
        return;
    }
    for (std::size_t i = 0; i < object.members.size(); ++i) {
        if (i > 0)
            out += ',';
        newline(out, indent, depth + 1);
        out += quoteString(object.members[i].first);
        out += indent > 0 ? ": " : ":";
        writeValue(out, object.members[i].second, indent, depth + 1);
    }
    newline(out, indent, depth);
    out += '}';
}

void writeValue(std::string& out, const Value& value, int indent, int depth) {
    std::visit(
        [&](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::nullptr_t>) {
                out += "null";
            } else if constexpr (std::is_same_v<V, bool>) {
                out += v ? "true" : "false";
            } else if constexpr (std::is_same_v<V, std::int64_t>) {
                out += std::to_string(v);
            } else if constexpr (std::is_same_v<V, double>) {
                out += formatNumber(v);
            } else if constexpr (std::is_same_v<V, std::string>) {
                out += quoteString(v);
            } else if constexpr (std::is_same_v<V, std::shared_ptr<Array>>) {
                writeArray(out, *v, indent, depth);
            } else {
                writeObject(out, *v, indent, depth);
            }
        },
        value.data());
}

}  // namespace

Object& Object::add(std::string name, Value value) {
    // Names are not checked for duplicates: adding one twice writes it twice, in insertion order.
    members.emplace_back(std::move(name), std::move(value));
    return *this;
}

Object& Object::sortByName() {
    // Compares bytes, so "B" sorts before "a"; being stable, it keeps members of equal name in the
    // order they were added.
    std::stable_sort(members.begin(), members.end(),
                     [](const Member& a, const Member& b) { return a.first < b.first; });
    return *this;
}

std::string quoteString(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        const std::size_t len = validUtf8Length(text, i, cp);
        // Skips a single byte, so decoding resumes at the next one and a valid character after a
        // bad byte survives. A cut-off E2 82 gives two replacement marks.
        if (len == 0) {
            out += "\\ufffd";
            ++i;
            continue;
        }
        switch (cp) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (cp < 0x20 || cp == '<' || cp == '>' || cp == '&') {
                    out += "\\u00";
                    out += kHex[(cp >> 4) & 0xF];
                    out += kHex[cp & 0xF];
                } else if (cp == 0x2028 || cp == 0x2029) {
                    out += cp == 0x2028 ? "\\u2028" : "\\u2029";
                } else {
                    out.append(text.substr(i, len));
                }
        }
        i += len;
    }
    out += '"';
    return out;
}

std::string formatNumber(double value) {
    if (!std::isfinite(value))
        return "null";  // JSON has no such numbers
    std::array<char, 64> buffer{};
    const double magnitude = std::fabs(value);
    // Zero stays in fixed form. The limits also keep fixed output short enough for the buffer,
    // since a value such as 1e300 would need over 300 digits.
    const bool exponent = magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21);
    const auto [end, ec] =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                      exponent ? std::chars_format::scientific : std::chars_format::fixed);
    (void)ec;
    std::string out(buffer.data(), end);
    // A two-digit negative exponent loses its leading zero: 1e-07 is written 1e-7.
    const std::size_t n = out.size();
    // Longer exponents are left alone: 1e-10 has no zero there, and in 1e-100 the 'e' is one place
    // further left.
    if (exponent && n >= 4 && out[n - 4] == 'e' && out[n - 3] == '-' && out[n - 2] == '0') {
        out.erase(n - 2, 1);
    }
    return out;
}

std::string writeCompact(const Value& value) {
    std::string out;
    writeValue(out, value, 0, 0);
    return out;
}

std::string writeIndented(const Value& value, int indent) {
    std::string out;
    writeValue(out, value, indent, 0);
    return out;
}

}  // namespace quelvar::json
