// The progress stream of the long operations: server-sent events, one "data: <message>" event
// per step, ending either with a terminal marker or with a failure report.
#pragma once

#include <string_view>

#include "http/exchange.hpp"
#include "setup/flows/operation_progress.hpp"
#include "setup/wizard/state.hpp"

namespace quelvar {

// Sets the stream's headers; done before anything else by every long handler.
void openProgressStream(http::ResponseWriter& w);

// Logs the message as "[wizard] <message>" and sends it as one event, flushed at once. A page
// that has gone away is ignored. Line breaks inside a message (OS and HTTP error texts carry
// them) become blanks, so that every message stays one event line.
void sseWrite(http::ResponseWriter& w, std::string_view message);

// Logs the failure and sends the failure report: "ERRO: <reason>", then "FAILED:" and the JSON
// object {"detail","log","reason","repair_url"}. The caller ends its operation right after.
void sendFailure(http::ResponseWriter& w, std::string_view reason, std::string_view detail);

// A long operation's progress on its stream: each line an event, the failure report, and after
// the terminal marker a pause for the page to read it, then the end of the wizard.
class StreamProgress final : public OperationProgress {
  public:
    StreamProgress(http::ResponseWriter& w, State& state) : w_(w), state_(state) {}
    void step(std::string_view line) override { sseWrite(w_, line); }
    using OperationProgress::failed;
    // The page shows the reason whatever the failure's class: a person reads it there.
    void failed(std::string_view reason, std::string_view detail, FailureClass) override {
        sendFailure(w_, reason, detail);
    }
    void finished(std::string_view marker) override;

  private:
    http::ResponseWriter& w_;
    State& state_;
};

}  // namespace quelvar
