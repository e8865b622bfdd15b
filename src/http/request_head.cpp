// A parsed request head turned into the Request a handler sees.
#include "http/request_head.hpp"

#include <boost/asio/buffer.hpp>

namespace quelvar::http {
namespace {

// Splits a request target into its decoded path and raw query.
void splitTarget(std::string_view target, Request& request) {
    // An absolute-form target ("http://host/path") names its path after the authority.
    for (std::string_view scheme : {"http://", "https://"}) {
        if (target.starts_with(scheme)) {
            const auto slash = target.find('/', scheme.size());
            target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
        }
    }
    const auto question = target.find('?');
    const std::string_view path = target.substr(0, question);
    if (question != std::string_view::npos)
        request.rawQuery = target.substr(question + 1);
    request.path = percentDecode(path, false).value_or(std::string(path));
}

}  // namespace

void boundHeadParser(HeadParser& parser) {
    parser.header_limit(64 * 1024);
    parser.body_limit(boost::none);
}

Request requestFromHead(const HeadParser& parser) {
    const auto& head = parser.get();
    Request request;
    request.method = std::string(head.method_string());
    splitTarget(head.target(), request);
    for (const auto& field : head) {
        request.headers.add(std::string(field.name_string()), std::string(field.value()));
    }
    return request;
}

std::optional<Request> parseRequestHead(std::string_view bytes, std::size_t* headLength) {
    HeadParser parser;
    boundHeadParser(parser);
    boost::system::error_code ec;
    const std::size_t used = parser.put(boost::asio::buffer(bytes.data(), bytes.size()), ec);
    if (ec || !parser.is_header_done())
        return std::nullopt;
    if (headLength)
        *headLength = used;
    return requestFromHead(parser);
}

}  // namespace quelvar::http
