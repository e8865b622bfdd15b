// The program's own JSON writer. Its answers follow exact rules that a general library does not
// give: compact output, HTML-safe string escapes (<, >, & as \u003c, \u003e, \u0026; U+2028 and
// U+2029 escaped; invalid UTF-8 as \ufffd), members in the order they were added (or sorted by
// name for objects built as maps), and numbers in their shortest round-trip form (16, not 16.0).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quelvar::json {

class Value;
using Array = std::vector<Value>;
using Member = std::pair<std::string, Value>;

// An object whose members keep the order in which they were added.
struct Object {
    std::vector<Member> members;

    Object& add(std::string name, Value value);
    // Orders the members by name in byte order, as an object built from a map is written.
    Object& sortByName();
};

class Value {
  public:
    Value() : data_(nullptr) {}  // null
    Value(std::nullptr_t) : data_(nullptr) {}
    Value(bool b) : data_(b) {}
    Value(int i) : data_(static_cast<std::int64_t>(i)) {}
    Value(std::int64_t i) : data_(i) {}
    Value(double d) : data_(d) {}
    Value(const char* s) : data_(std::string(s)) {}
    Value(std::string s) : data_(std::move(s)) {}
    Value(std::string_view s) : data_(std::string(s)) {}
    Value(Array a) : data_(std::make_shared<Array>(std::move(a))) {}
    Value(Object o) : data_(std::make_shared<Object>(std::move(o))) {}

    using Data = std::variant<std::nullptr_t, bool, std::int64_t, double, std::string,
                              std::shared_ptr<Array>, std::shared_ptr<Object>>;
    const Data& data() const { return data_; }

  private:
    Data data_;
};

// One JSON value in compact form, without a trailing line feed.
std::string writeCompact(const Value& value);

// Every member on its own line, indented by `indent` spaces per level, no final line break.
std::string writeIndented(const Value& value, int indent = 2);

// A JSON string literal with the HTML-safe escapes.
std::string quoteString(std::string_view text);

// The shortest form of a double that reads back to the same value: plain notation for
// magnitudes from 1e-6 up to (excluding) 1e21, exponent notation outside.
std::string formatNumber(double value);

}  // namespace quelvar::json
