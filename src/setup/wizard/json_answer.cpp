// JSON answers and plain-text error answers of the local API.
#include "setup/wizard/json_answer.hpp"

namespace quelvar {

void writeJson(http::ResponseWriter& w, const json::Value& value, int status) {
    w.header().set("Content-Type", "application/json");
    w.writeHeader(status);
    w.write(json::writeCompact(value) + "\n");
}

void writeTextError(http::ResponseWriter& w, std::string_view text, int status) {
    w.header().remove("Content-Length");
    w.header().set("Content-Type", "text/plain; charset=utf-8");
    w.header().set("X-Content-Type-Options", "nosniff");
    w.writeHeader(status);
    w.write(std::string(text) + "\n");
}

}  // namespace quelvar
