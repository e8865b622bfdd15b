#pragma once

#include "base/json_writer.hpp"
#include "http/exchange.hpp"

namespace quelvar {

// Answers with one compact JSON value and a line feed, as every JSON answer of the local API.
void writeJson(http::ResponseWriter& w, const json::Value& value, int status = 200);

// The library's plain-text error answer ("unauthorized", "404 page not found").
void writeTextError(http::ResponseWriter& w, std::string_view text, int status);

}  // namespace quelvar
