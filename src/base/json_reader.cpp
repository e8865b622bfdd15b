// Decoding JSON into records: a depth pass over the bytes, then nlohmann's parser and the peers'
// rules.
#include "base/json_reader.hpp"

#include <limits>
#include <nlohmann/json.hpp>

namespace quelvar::json {

// The ordered variant keeps object members in the order of the text, so member names and field
// decoding follow that order.
struct Document::Impl {
    nlohmann::ordered_json value;
};

namespace {

using nlohmann::ordered_json;

const ordered_json& valueOf(const Document& d) {
    return d.impl().value;
}

// Copies the value and everything under it into an Impl of its own, so a wrapped member or element
// does not depend on the tree it came from. The cost grows with the size of the subtree.
Document wrap(const ordered_json& value) {
    return Document(std::make_shared<const Document::Impl>(Document::Impl{value}));
}

// Folds only A to Z: "HostID" equals "hostid", while bytes outside ASCII must match exactly.
bool equalFold(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// Only a number shows its value, as in "number 1.5"; for a string the kind alone is named, so its
// content stays out of the error text.
std::string kindOf(const ordered_json& v) {
    switch (v.type()) {
        case ordered_json::value_t::object:
            return "object";
        case ordered_json::value_t::array:
            return "array";
        case ordered_json::value_t::string:
            return "string";
        case ordered_json::value_t::boolean:
            return "bool";
        case ordered_json::value_t::null:
            return "null";
        default:
            return "number " + v.dump();
    }
}

Error typeError(const ordered_json& v, std::string_view wanted) {
    return Error("json: cannot unmarshal " + kindOf(v) + " into a value of type " +
                 std::string(wanted));
}

// Walks the first value with the library's event parser, which keeps its own nesting on the heap,
// and stops at the first container deeper than the bound. Every later step (building the tree,
// copying and destroying it, reading members) may then recurse once per level without risk.
class DepthProbe {
  public:
    bool tooDeep() const { return tooDeep_; }

    // True tells the parser to go on. Scalars and keys add no depth; only opening an object or
    // array does.
    bool null() { return true; }
    bool boolean(bool) { return true; }
    bool number_integer(ordered_json::number_integer_t) { return true; }
    bool number_unsigned(ordered_json::number_unsigned_t) { return true; }
    bool number_float(ordered_json::number_float_t, const std::string&) { return true; }
    bool string(std::string&) { return true; }
    bool binary(ordered_json::binary_t&) { return true; }
    bool start_object(std::size_t) { return enter(); }
    bool key(std::string&) { return true; }
    bool end_object() { return leave(); }
    bool start_array(std::size_t) { return enter(); }
    bool end_array() { return leave(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        return false;  // the real parse reports it
    }

  private:
    // Exactly kMaxDepth open containers pass and one more fails. Returning false makes the parser
    // stop there, before it reads deeper.
    bool enter() {
        if (++depth_ > kMaxDepth) {
            tooDeep_ = true;
            return false;
        }
        return true;
    }
    // Siblings do not add up because closing takes the level back: [[],[]] reaches depth 2, not 3.
    bool leave() {
        --depth_;
        return true;
    }

    std::size_t depth_ = 0;
    bool tooDeep_ = false;
};

}  // namespace

namespace {

// Parses the first value of `input`; `whole`: also refuses anything but white space after it.
Result<Document> parse(std::string_view input, bool whole) {
    // The probe must run before the tree is built. Its parse result is dropped because false can
    // also mean bad syntax, which the second pass reports; only tooDeep() counts here.
    DepthProbe probe;
    (void)ordered_json::sax_parse(input.begin(), input.end(), &probe,
                                  ordered_json::input_format_t::json, whole);
    if (probe.tooDeep()) {
        return fail("json: nested more than " + std::to_string(kMaxDepth) + " levels deep");
    }
    ordered_json value;
    // Parsed straight from the bytes: a string stream would link the whole of the C++ locale
    // machinery into the program for this one call.
    nlohmann::detail::json_sax_dom_parser<ordered_json> builder(value, true);
    try {
        ordered_json::sax_parse(input.begin(), input.end(), &builder,
                                ordered_json::input_format_t::json, whole);
    } catch (const ordered_json::parse_error& e) {
        if (whole) {
            // A file a person wrote may hold a secret, and the library's message quotes the
            // text it last read: only the place is kept.
            return fail("json: invalid at byte " + std::to_string(e.byte));
        }
        return fail(std::string("json: ") + e.what());
    } catch (const ordered_json::exception& e) {
        return fail(whole ? std::string("json: invalid") : std::string("json: ") + e.what());
    }
    return wrap(value);
}

}  // namespace

Result<Document> parseFirstValue(std::string_view input) {
    return parse(input, /*whole=*/false);
}

Result<Document> parseWholeDocument(std::string_view input) {
    return parse(input, /*whole=*/true);
}

// A key repeated in the text appears once, since the tree holds one member per key. Null is
// refused here, whereas decodeObject accepts it.
Result<std::vector<std::string>> memberNamesOf(const Document& value) {
    const ordered_json& v = valueOf(value);
    if (!v.is_object())
        return fail(typeError(v, "object"));
    std::vector<std::string> names;
    for (const auto& [key, member] : v.items())
        names.push_back(key);
    return names;
}

Result<std::vector<Document>> elementsOf(const Document& value) {
    const ordered_json& v = valueOf(value);
    if (!v.is_array())
        return fail(typeError(v, "list"));
    std::vector<Document> out;
    out.reserve(v.size());
    for (const auto& element : v)
        out.push_back(wrap(element));
    return out;
}

// Fields without a member in the object keep the value they had, so callers can set defaults
// first. A null document succeeds and changes nothing.
Status decodeObject(const Document& document, std::span<const Field> fields) {
    const ordered_json& v = valueOf(document);
    if (v.is_null())
        return {};
    if (!v.is_object())
        return fail(typeError(v, "object"));
    Status outcome;
    for (const auto& [key, member] : v.items()) {
        const Field* match = nullptr;
        // The exact name is tried over all fields before case is ignored, so with fields "id" and
        // "ID" the key "ID" reaches the second one whatever their order.
        for (const Field& field : fields) {
            if (field.name == key) {
                match = &field;
                break;
            }
        }
        if (!match) {
            for (const Field& field : fields) {
                if (equalFold(field.name, key)) {
                    match = &field;
                    break;
                }
            }
        }
        // Unknown keys are ignored, and a null member leaves its target as it was.
        if (!match || member.is_null())
            continue;
        Status decoded = match->decode(wrap(member));
        // Keeps the first error but goes on, so later members are still decoded. After a failure
        // the targets may be partly filled.
        if (!decoded && outcome)
            outcome = decoded;
    }
    return outcome;
}

// A syntax or depth error returns before any field is touched, unlike a type error inside the
// object.
Status decodeFirstValue(std::string_view input, std::span<const Field> fields) {
    auto document = parseFirstValue(input);
    if (!document)
        return fail(document.error());
    return decodeObject(*document, fields);
}

// The decoder holds a reference, so the target must outlive it. The type is checked before the
// assignment, so a mismatch leaves the target unchanged; the other overloads work the same way.
FieldDecoder into(std::string& target) {
    return [&target](const Document& d) -> Status {
        const ordered_json& v = valueOf(d);
        if (!v.is_string())
            return fail(typeError(v, "string"));
        target = v.get<std::string>();
        return {};
    };
}

FieldDecoder into(std::int64_t& target) {
    return [&target](const Document& d) -> Status {
        const ordered_json& v = valueOf(d);
        // The parser stores -5 as signed and 5 as unsigned, and is_number_integer() is true for
        // both, so this branch takes the negative ones.
        if (v.is_number_integer() && !v.is_number_unsigned()) {
            target = v.get<std::int64_t>();
            return {};
        }
        // 9223372036854775807 still fits; 9223372036854775808 would turn negative in the cast and
        // is refused instead. 1.0 is refused too, being stored as a float.
        if (v.is_number_unsigned() &&
            v.get<std::uint64_t>() <=
                static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            target = static_cast<std::int64_t>(v.get<std::uint64_t>());
            return {};
        }
        return fail(typeError(v, "int64"));
    };
}

FieldDecoder into(double& target) {
    return [&target](const Document& d) -> Status {
        const ordered_json& v = valueOf(d);
        // Integers are accepted too, so 3 becomes 3.0; beyond 2^53 they may be rounded.
        if (!v.is_number())
            return fail(typeError(v, "float64"));
        target = v.get<double>();
        return {};
    };
}

FieldDecoder into(bool& target) {
    return [&target](const Document& d) -> Status {
        const ordered_json& v = valueOf(d);
        // No conversion from other kinds: 0, 1 and "true" are all refused.
        if (!v.is_boolean())
            return fail(typeError(v, "bool"));
        target = v.get<bool>();
        return {};
    };
}

}  // namespace quelvar::json
