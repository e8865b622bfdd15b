#pragma once

#include <string>
#include <vector>

#include "http/exchange.hpp"

namespace quelvar::test {

// A response writer that keeps what a handler wrote, for tests without a socket.
class RecordingWriter final : public http::ResponseWriter {
  public:
    http::Headers& header() override { return headers; }
    void writeHeader(int s) override {
        if (status == 0)
            status = s;
    }
    bool write(std::string_view bytes) override {
        if (status == 0)
            status = 200;
        if (broken)
            return false;
        body.append(bytes);
        return true;
    }
    void flush() override { flushedAt.push_back(body.size()); }

    http::Headers headers;
    int status = 0;
    std::string body;
    std::vector<std::size_t> flushedAt;
    bool broken = false;  // behaves like a page that has gone away
};

}  // namespace quelvar::test
