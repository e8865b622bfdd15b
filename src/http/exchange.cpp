// Header fields, percent-decoding and query values.
#include "http/exchange.hpp"

#include <algorithm>

namespace quelvar::http {
namespace {

// Keeps header fields as an ordered list of pairs searched from the front, and decodes query
// strings. Lookup, replacement and removal share one ASCII-only comparison that ignores letter
// case, so they agree on which fields are the same. Query lookup splits the raw text before
// decoding it, so an encoded '&' or '=' stays data.
bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<std::string> Headers::get(std::string_view name) const {
    for (const auto& [fieldName, value] : fields_) {
        if (sameName(fieldName, name))
            return value;
    }
    return std::nullopt;
}

void Headers::set(std::string_view name, std::string value) {
    // Every match goes first, so one field remains; it lands at the end of the list, not in the
    // old position.
    remove(name);
    fields_.emplace_back(std::string(name), std::move(value));
}

void Headers::add(std::string name, std::string value) {
    fields_.emplace_back(std::move(name), std::move(value));
}

void Headers::remove(std::string_view name) {
    std::erase_if(fields_, [&](const auto& field) { return sameName(field.first, name); });
}

std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // Both digits must lie inside the text: "%4" is refused since 0 + 2 >= 2, while "%41"
            // passes and gives 4 * 16 + 1 = 65, 'A'.
            if (i + 2 >= text.size())
                return std::nullopt;
            const int hi = hexValue(text[i + 1]);
            const int lo = hexValue(text[i + 2]);
            if (hi < 0 || lo < 0)
                return std::nullopt;
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else if (c == '+' && plusIsSpace) {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

// An absent key and a key with an empty value both give an empty string.
std::string queryValue(std::string_view rawQuery, std::string_view key) {
    while (!rawQuery.empty()) {
        const auto amp = rawQuery.find('&');
        const std::string_view pair = rawQuery.substr(0, amp);
        rawQuery = amp == std::string_view::npos ? std::string_view() : rawQuery.substr(amp + 1);
        // A raw ';' drops the whole pair, as a failed decode does below, and the search goes on:
        // "b=%zz&b=x+y" gives "x y" for b.
        if (pair.empty() || pair.find(';') != std::string_view::npos)
            continue;
        const auto eq = pair.find('=');
        const auto name = percentDecode(pair.substr(0, eq), true);
        if (!name)
            continue;
        const auto value = percentDecode(
            eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), true);
        if (!value)
            continue;
        if (*name == key)
            return *value;
    }
    return {};
}

}  // namespace quelvar::http
