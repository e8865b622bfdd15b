// Decoding JSON documents into the program's records, by the rules its peers rely on:
//   - a member matches the field of the same name or, failing that, one whose name differs only
//     in letter case; when several members match a field, the last one in the document counts;
//   - members that match no field are ignored; a null member leaves its field as it is;
//   - a document that is only null decodes to the empty record;
//   - a member of the wrong type (1.5 or "x" for an integer) is an error, but the other members
//     are still decoded, so callers that ignore errors keep what did decode;
//   - only the first JSON value of the input counts: data after it is never read;
//   - a value nested deeper than kMaxDepth arrays and objects is malformed: no document the
//     program or its peers write comes near it, and a hostile one must not exhaust the stack.
// Parsing is nlohmann/json's; this file only maps values onto fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace quelvar::json {

inline constexpr std::size_t kMaxDepth = 64;

// A parsed JSON value (opaque outside this module).
class Document {
  public:
    struct Impl;
    explicit Document(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
    const Impl& impl() const { return *impl_; }

  private:
    std::shared_ptr<const Impl> impl_;
};

// Parses the first JSON value of `input`; what follows it is ignored.
Result<Document> parseFirstValue(std::string_view input);

// Parses `input` as exactly one JSON value with nothing but white space after it, for a file a
// person wrote, where text after the value is a mistake to report. The error tells where the
// input went wrong (a byte offset) and never quotes it: the input may hold a secret.
Result<Document> parseWholeDocument(std::string_view input);

// The member names of an object, in document order; an error for any other kind.
Result<std::vector<std::string>> memberNamesOf(const Document& value);

// How one field takes its value from a JSON value (never called for null).
using FieldDecoder = std::function<Status(const Document& value)>;

struct Field {
    std::string_view name;
    FieldDecoder decode;
};

// Decodes an object (or null) into fields. Returns the first error met, after decoding every
// member it could.
Status decodeObject(const Document& value, std::span<const Field> fields);

// Field decoders for the kinds the program's records hold.
FieldDecoder into(std::string& target);
FieldDecoder into(std::int64_t& target);
FieldDecoder into(double& target);
FieldDecoder into(bool& target);

// A list of records; `decodeElement` decodes one element (an object) into a fresh record.
template <typename T>
FieldDecoder intoList(std::optional<std::vector<T>>& target,
                      std::function<Status(const Document&, T&)> decodeElement);

// The elements of an array value; an error for any other kind.
Result<std::vector<Document>> elementsOf(const Document& value);

template <typename T>
FieldDecoder intoList(std::optional<std::vector<T>>& target,
                      std::function<Status(const Document&, T&)> decodeElement) {
    return [&target, decodeElement](const Document& value) -> Status {
        auto elements = elementsOf(value);
        if (!elements)
            return fail(elements.error());
        std::vector<T> list;
        Status outcome;
        for (const Document& element : *elements) {
            T record{};
            Status decoded = decodeElement(element, record);
            if (!decoded && outcome)
                outcome = decoded;
            list.push_back(std::move(record));
        }
        target = std::move(list);
        return outcome;
    };
}

// Parses the first value and decodes it into `fields`; parse errors come first.
Status decodeFirstValue(std::string_view input, std::span<const Field> fields);

}  // namespace quelvar::json
