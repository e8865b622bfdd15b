// From a request head as the listener reads it to the Request a handler sees: the method, the
// decoded path, the raw query and the header fields. Kept apart from the socket so that the
// same code can be driven with arbitrary bytes.
#pragma once

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <cstddef>
#include <optional>
#include <string_view>

#include "http/exchange.hpp"

namespace quelvar::http {

using HeadParser = boost::beast::http::request_parser<boost::beast::http::empty_body>;

// Sets a fresh parser's bounds for one request head. The body's size is judged only when a
// handler asks for the body, after the token check.
void boundHeadParser(HeadParser& parser);

// The Request of a parsed head; its body functions are left to the caller.
Request requestFromHead(const HeadParser& parser);

// Parses a head from the start of `bytes`; absent when they hold no complete, valid head.
// `headLength` receives the bytes the head took (the body, if any, follows).
std::optional<Request> parseRequestHead(std::string_view bytes, std::size_t* headLength = nullptr);

}  // namespace quelvar::http
