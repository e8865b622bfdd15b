// Texts that reach the progress stream come from error messages of the system and of HTTP
// peers. Whatever they hold, each message is exactly one event ("data: <line>" and a blank
// line), and the failure report's object is valid JSON that carries the reason.
#include <string>
#include <string_view>

#include "base/json_reader.hpp"
#include "fuzz_target.hpp"
#include "setup/layout/layout.hpp"
#include "setup/wizard/progress.hpp"

namespace {

using namespace quelvar;

class Recorder final : public http::ResponseWriter {
  public:
    http::Headers& header() override { return headers; }
    void writeHeader(int) override {}
    bool write(std::string_view bytes) override {
        body.append(bytes);
        return true;
    }
    void flush() override {}

    http::Headers headers;
    std::string body;
};

// The events of a stream; breaks the property when the framing is not one line per event.
std::vector<std::string> events(const std::string& stream) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < stream.size()) {
        const auto end = stream.find("\n\n", at);
        quelvar::fuzz::require(end != std::string::npos, "every event ends with a blank line");
        const std::string_view event(stream.data() + at, end - at);
        quelvar::fuzz::require(event.starts_with("data: "), "every event is one data line");
        quelvar::fuzz::require(event.find_first_of("\r\n") == std::string_view::npos,
                               "no line break inside an event");
        out.emplace_back(event.substr(6));
        at = end + 2;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using quelvar::fuzz::require;
    layout().setupLogPath = "/dev/null";
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // The first NUL splits the input into a failure's reason and its detail.
    const auto split = bytes.find('\0');
    const std::string_view reason = bytes.substr(0, split);
    const std::string_view detail =
        split == std::string_view::npos ? std::string_view() : bytes.substr(split + 1);

    Recorder step;
    sseWrite(step, bytes);
    require(events(step.body).size() == 1, "one message, one event");

    Recorder failure;
    sendFailure(failure, reason, detail);
    const auto sent = events(failure.body);
    require(sent.size() == 2, "a failure report is two events");
    require(sent[0].starts_with("ERRO: "), "the report starts with the reason");
    require(sent[1].starts_with("FAILED:"), "the report ends with its object");
    std::string decodedReason;
    const json::Field fields[] = {{"reason", json::into(decodedReason)}};
    require(json::decodeFirstValue(std::string_view(sent[1]).substr(7), fields).has_value(),
            "the report's object is valid JSON");
    return 0;
}
