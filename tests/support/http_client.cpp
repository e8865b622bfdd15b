/*
 * Talks HTTP to a server on the loopback address over a plain TCP socket, with each wait for data
 * bounded by a time limit. request builds the message, rawExchange sends it through a StreamClient
 * and collects bytes until the server closes, and parseAnswer turns them into fields. The stream's
 * waits share one read step that appends to the same text, so earlier data stays searchable.
 */
#include "support/http_client.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <random>

namespace quelvar::test {

namespace net = boost::asio;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;

// Names match without regard to case, and the first of repeated headers wins. A header sent with
// no value gives an empty string, an absent one nullopt.
std::optional<std::string> HttpAnswer::header(const std::string& name) const {
    for (const auto& [n, v] : headers) {
        if (boost::beast::iequals(n, name))
            return v;
    }
    return std::nullopt;
}

struct StreamClient::Impl {
    // Declared before the socket, which is therefore destroyed first, while its context is still
    // alive.
    net::io_context ioc;
    tcp::socket socket{ioc};
    bool closed = false;
    std::string error;  // the first failure: the connect's, the send's, or what ended the reads

    // Reads what arrives within `limit`; false once the peer has closed.
    bool readSome(std::string& into, std::chrono::milliseconds limit) {
        if (closed)
            return false;
        char buffer[8192];
        bool gotData = false;
        // The handler refers to buffer and gotData on this stack frame, so it must have run before
        // readSome returns.
        socket.async_read_some(net::buffer(buffer),
                               [&](boost::system::error_code ec, std::size_t n) {
                                   // Cancelled by the time limit below: nothing ended,
                                   // the answer is only slow.
                                   if (ec == net::error::operation_aborted)
                                       return;
                                   if (ec) {
                                       closed = true;
                                       if (error.empty() && ec != net::error::eof)
                                           error = "read: " + ec.message();
                                       return;
                                   }
                                   into.append(buffer, n);
                                   gotData = true;
                               });
        // A context that ran out of work stays stopped; without a restart the next run would
        // return at once.
        ioc.restart();
        ioc.run_for(limit);
        // Not stopped means the read is still pending at the time limit. Cancelling only queues
        // the handler, so the context runs again to deliver it.
        if (!ioc.stopped()) {
            socket.cancel();
            ioc.restart();
            ioc.run();
        }
        return gotData || !closed;
    }
};

StreamClient::StreamClient(int port, const std::string& rawRequest)
    : impl_(std::make_unique<Impl>()) {
    boost::system::error_code ec;
    impl_->socket.connect(
        tcp::endpoint(net::ip::address_v4::loopback(), static_cast<unsigned short>(port)), ec);
    if (ec)
        impl_->error = "connect: " + ec.message();
    if (!ec)
        net::write(impl_->socket, net::buffer(rawRequest), ec);
    // A failed send of a request does not mark the connection closed, so an answer that came
    // before the failure can still be read.
    if (ec && impl_->error.empty())
        impl_->error = "send: " + ec.message();
    impl_->closed = impl_->closed || (ec && rawRequest.empty());
}

StreamClient::~StreamClient() {
    close();
}

const std::string& StreamClient::error() const {
    return impl_->error;
}

void StreamClient::close() {
    boost::system::error_code ignored;
    impl_->socket.close(ignored);
}

bool StreamClient::send(const std::string& bytes) {
    boost::system::error_code ec;
    net::write(impl_->socket, net::buffer(bytes), ec);
    return !ec;
}

bool StreamClient::waitFor(const std::string& needle, std::chrono::milliseconds limit,
                           std::size_t from) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The whole text is searched after each read, so a needle split over two reads is found, as is
    // one in the last bytes before a close.
    while (received_.find(needle, from) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || impl_->closed)
            return false;
        impl_->readSome(received_, left);
    }
    return true;
}

bool StreamClient::waitForClose(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!impl_->closed) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        impl_->readSome(received_, left);
    }
    return true;
}

std::string rawExchange(int port, const std::string& request, std::chrono::milliseconds limit) {
    StreamClient client(port, request);
    // The result is ignored: at the time limit the caller gets whatever has arrived.
    client.waitForClose(limit);
    return client.received();
}

HttpAnswer parseAnswer(const std::string& raw) {
    HttpAnswer answer;
    answer.raw = raw;
    bhttp::response_parser<bhttp::string_body> parser;
    parser.eager(true);
    boost::system::error_code ec;
    parser.put(net::buffer(raw), ec);
    if (!parser.is_header_done())
        return answer;
    // A body with neither length nor chunks ends with the connection, so the parser must be told
    // of the end. For a body cut short, the part received is kept.
    if (!parser.is_done())
        parser.put_eof(ec);
    const auto& res = parser.get();
    answer.status = static_cast<int>(res.result_int());
    for (const auto& field : res) {
        answer.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    answer.body = res.body();
    return answer;
}

HttpAnswer request(int port, const std::string& method, const std::string& target,
                   const std::vector<std::string>& headers, const std::string& body) {
    std::string raw = method + " " + target +
                      " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                      "\r\nConnection: close\r\n";
    for (const auto& h : headers)
        raw += h + "\r\n";
    // A POST states its length even when empty, as 0; a body of {} gives 2.
    if (!body.empty() || method == "POST")
        raw += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    raw += "\r\n" + body;
    return parseAnswer(rawExchange(port, raw));
}

int freePortRange(int count) {
    static std::mt19937 random{std::random_device{}()};
    net::io_context ioc;
    for (;;) {
        const int first = std::uniform_int_distribution<int>(20000, 30000)(random);
        std::vector<tcp::acceptor> probes;
        bool allFree = true;
        // With count 3 and first 25000, ports 25000 to 25002 are tried; if 25001 is taken, the
        // loop stops there and a new start is drawn.
        for (int p = first; p < first + count && allFree; ++p) {
            tcp::acceptor probe(ioc);
            boost::system::error_code ec;
            probe.open(tcp::v4(), ec);
            probe.bind(
                tcp::endpoint(net::ip::address_v4::loopback(), static_cast<unsigned short>(p)), ec);
            allFree = !ec;
            probes.push_back(std::move(probe));
        }
        // The probes close on return, so the ports are free but not reserved, and a later bind can
        // still fail.
        if (allFree)
            return first;
    }
}

int freePort() {
    net::io_context ioc;
    tcp::acceptor acceptor(ioc, tcp::endpoint(net::ip::address_v4::loopback(), 0));
    return acceptor.local_endpoint().port();
}

}  // namespace quelvar::test
