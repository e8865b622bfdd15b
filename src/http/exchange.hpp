// What a handler of the local API sees: the request (its body read only on demand) and a
// writer for the answer. Headers are set before the status; the status goes out with the first
// write; flush() sends what has been written at once (the progress stream relies on it).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace quelvar::http {

// Header fields; names match in any letter case, and the order of fields is kept.
class Headers {
  public:
    // The first value of a field, if there is one.
    std::optional<std::string> get(std::string_view name) const;
    // Replaces every value of a field.
    void set(std::string_view name, std::string value);
    void add(std::string name, std::string value);
    void remove(std::string_view name);
    bool has(std::string_view name) const { return get(name).has_value(); }

    const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

  private:
    std::vector<std::pair<std::string, std::string>> fields_;
};

struct Request {
    std::string method;
    std::string path;      // percent-decoded, without the query
    std::string rawQuery;  // after '?', as sent
    Headers headers;
    // Reads the whole body (bounded in size). Only handlers behind the token check call it, so
    // an unauthorised request never makes the program read or hold its body.
    std::function<Result<std::string>()> readBody = [] { return Result<std::string>(); };
    // Reads the body to its end without keeping it, however long it is; returns its length.
    // For endpoints that only measure what arrives (the speed test of the service double).
    std::function<Result<std::uint64_t>()> discardBody = [] { return Result<std::uint64_t>(0); };
};

class ResponseWriter {
  public:
    virtual ~ResponseWriter() = default;
    virtual Headers& header() = 0;
    // Sets the status; only the first call counts. write() without it means 200.
    virtual void writeHeader(int status) = 0;
    // Returns false once the connection has failed; callers may ignore it.
    virtual bool write(std::string_view bytes) = 0;
    virtual void flush() = 0;
};

// The first value of `key` in a query string, percent-decoded with '+' read as a blank.
std::string queryValue(std::string_view rawQuery, std::string_view key);

// Percent-decodes text; with `plusIsSpace`, '+' decodes to a blank. Absent when malformed.
std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace);

}  // namespace quelvar::http
