// The JSON writer's output, byte for byte: member order, number forms and string escapes.
#include "base/json_writer.hpp"

#include "base/literal_text.hpp"
#include "base/utf8.hpp"

#include <algorithm>
#include <cmath>

namespace quelvar::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Declared ahead because writeArray and writeObject call back into it for each element, so the
// recursion goes as deep as the value is nested.
void writeValue(std::string& out, const Value& value, int indent, int depth);

// With an indent of zero or less this writes nothing, which lets the compact and the indented form
// share one set of writers. With indent 2, depth 3 gives a line feed and six spaces.
void newline(std::string& out, int indent, int depth) {
    if (indent <= 0)
        return;
    out += '\n';
    out.append(static_cast<std::size_t>(indent * depth), ' ');
}

void writeArray(std::string& out, const Array& array, int indent, int depth) {
    out += '[';
    // Returning before any line break keeps an empty array as [] in indented output too.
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
    // The closing bracket goes back to the depth of the array itself, one level less than its
    // elements.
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

// Picks the written form from the type the variant holds; the last branch takes objects. Array and
// object pointers are followed unchecked: Value's constructors fill them, but a moved-from Value
// must not be written.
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

// Names are not compared with those already there, so adding one twice writes two members. Returns
// the object itself for chained calls.
Object& Object::add(std::string name, Value value) {
    members.emplace_back(std::move(name), std::move(value));
    return *this;
}

Object& Object::sortByName() {
    // The sort is stable, so members of equal name stay in the order they were added.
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
        const std::size_t len = decodeUtf8(text, i, cp);
        // A length of 0 marks malformed UTF-8. Stepping over one byte keeps the loop moving, and
        // the next byte is then tried afresh.
        if (len == 0) {
            out += "\\ufffd";
            ++i;
            continue;
        }
        if (const std::string_view escape = shortEscape(cp); !escape.empty()) {
            out += escape;
        } else if (cp < 0x20 || cp == '<' || cp == '>' || cp == '&') {
            out += "\\u00";
            out += kHex[(cp >> 4) & 0xF];
            out += kHex[cp & 0xF];
        } else if (cp == 0x2028 || cp == 0x2029) {
            out += cp == 0x2028 ? "\\u2028" : "\\u2029";
        } else {
            out.append(text.substr(i, len));
        }
        i += len;
    }
    out += '"';
    return out;
}

std::string formatNumber(double value) {
    if (!std::isfinite(value))
        return "null";  // JSON has no such numbers
    std::string out = shortestDecimal(value, 1e-6);
    // A two-digit negative exponent loses its leading zero: 1e-07 is written 1e-7.
    const std::size_t n = out.size();
    // In 1e-07 the 'e' is fourth from the end, so the zero goes. 1e-10 has no zero there, and in
    // 1e-100 the 'e' sits further left.
    if (n >= 4 && out[n - 4] == 'e' && out[n - 3] == '-' && out[n - 2] == '0') {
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
    // An indent of zero or less gives the same text as writeCompact.
    writeValue(out, value, indent, 0);
    return out;
}

}  // namespace quelvar::json
