// The progress stream of the long operations: server-sent events, one "data: <message>" event
// per step, ending either with a terminal marker or with a failure report.
#pragma once

#include <string_view>

#include "http/exchange.hpp"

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

}  // namespace quelvar
