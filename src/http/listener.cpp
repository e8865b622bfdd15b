// The listener: accepting on loopback, a thread for a connection only while its bytes are being
// read and answered, the limits, and the graceful stop.
#include "http/listener.hpp"

#include <algorithm>
#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "http/request_head.hpp"
#include "platform/sockets.hpp"
#include "platform/tasks.hpp"

namespace quelvar::http {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;

using Clock = std::chrono::steady_clock;

// How long a connection whose answer is out stays open before it is closed, when the client may
// still be sending: closing with unread bytes resets the connection, and a reset that overtakes
// the answer destroys it before the client reads it.
constexpr auto kLingerBeforeClose = std::chrono::milliseconds(250);
// Refused newcomers linger on threads of their own; past this many the refusal closes at once.
constexpr int kMaxLingeringRefusals = 64;

// A connection is in one of two hands: the accepting thread's, which waits for its next bytes
// without spending a thread on it (`waiting`), or a serving thread's, from its first byte to the
// end of its answer. Only the hand that holds it reads, writes or closes its socket; the others
// only shut it down (a serving thread) or ask the accepting thread to close it (a waiting one).
struct Connection {
    explicit Connection(net::io_context& ioc) : socket(ioc) {}
    tcp::socket socket;
    // Guarded by Core::mu, like everything below.
    bool waiting = false;  // no thread: the accepting thread waits for its next bytes
    bool active = false;   // a handler runs for it: never timed out, never evicted
    bool closed = false;   // the socket is closed
    bool dropped = false;  // timed out or evicted: shut down, no longer holding a place
    bool closing = false;  // answered, only waits to close: no longer holding a place
    Clock::time_point deadline = Clock::time_point::max();  // while not active
    Clock::time_point quietSince;                           // while waiting
};

struct Listener::Core {
    Core(Handler h, Limits l) : handler(std::move(h)), limits(l) {}

    Handler handler;
    const Limits limits;
    net::io_context ioc;
    std::optional<tcp::acceptor> acceptor;
    tcp::endpoint endpoint;

    std::mutex mu;
    std::condition_variable changed;
    bool stopping = false;
    std::set<std::shared_ptr<Connection>> connections;
    int active = 0;
    int lingeringRefusals = 0;
    std::condition_variable deadlinesChanged;  // wakes the reaper

    // Ends a connection: a serving thread's is shut down so that its read ends, a waiting one is
    // closed by the accepting thread, which owns it. Its place is free at once. Under mu.
    void drop(const std::shared_ptr<Connection>& connection) {
        connection->dropped = true;
        if (connection->closed)
            return;
        if (connection->waiting) {
            // Closed under the lock: the accepting thread asks waiting sockets what they hold.
            net::post(ioc, [this, connection] {
                std::lock_guard lock(mu);
                boost::system::error_code ignored;
                connection->socket.close(ignored);  // its wait ends, aborted
            });
            return;
        }
        platform::shutdownSocket(connection->socket.native_handle());
    }

    // Connections that hold a place. Under mu.
    std::size_t holding() const {
        std::size_t n = 0;
        for (const auto& connection : connections)
            n += connection->dropped || connection->closing ? 0 : 1;
        return n;
    }
};

namespace {

// Writes the answer of one request: buffered until the handler flushes or returns, then sent
// with a Content-Length, or as chunks once the handler has flushed (a stream).
class ConnectionWriter final : public ResponseWriter {
  public:
    ConnectionWriter(tcp::socket& socket, unsigned version) : socket_(socket), version_(version) {}

    Headers& header() override { return headers_; }

    void writeHeader(int status) override {
        if (status_ == 0)
            status_ = status;
    }

    bool write(std::string_view bytes) override {
        if (status_ == 0)
            status_ = 200;
        if (failed_)
            return false;
        pending_.append(bytes);
        if (!streaming_ && pending_.size() > kBufferLimit)
            flush();
        return !failed_;
    }

    void flush() override {
        if (status_ == 0)
            status_ = 200;
        if (failed_)
            return;
        if (!streaming_) {
            streaming_ = true;
            sendHeader(/*close=*/false);
        }
        sendPendingChunk();
    }

    // Ends the answer; `close` announces that the connection ends with it.
    void finish(bool close) {
        if (status_ == 0)
            status_ = 200;
        if (failed_)
            return;
        if (streaming_) {
            sendPendingChunk();
            boost::system::error_code ec;
            net::write(socket_, bhttp::make_chunk_last(), ec);
            failed_ = failed_ || ec.failed();
            return;
        }
        // Head and body in one send: a second small send would wait for the client's delayed
        // acknowledgement of the first.
        const std::string head = headerText(close);
        const std::array<net::const_buffer, 2> whole{net::buffer(head), net::buffer(pending_)};
        boost::system::error_code ec;
        net::write(socket_, whole, ec);
        failed_ = ec.failed();
    }

    bool failed() const { return failed_; }

  private:
    static constexpr std::size_t kBufferLimit = 64 * 1024;

    bool bodyAllowed() const { return status_ >= 200 && status_ != 204 && status_ != 304; }

    // Written out by hand: Beast's stream operator would link the C++ locale machinery, most
    // of the program's size, into it for this one call.
    std::string headerText(bool close) const {
        const auto res = responseHead(close);
        std::string text = "HTTP/" + std::to_string(res.version() / 10) + "." +
                           std::to_string(res.version() % 10) + " " +
                           std::to_string(res.result_int()) + " ";
        text += res.reason();
        text += "\r\n";
        for (const auto& field : res.base()) {
            text += field.name_string();
            text += ": ";
            text += field.value();
            text += "\r\n";
        }
        text += "\r\n";
        return text;
    }

    void sendHeader(bool close) {
        const std::string head = headerText(close);
        boost::system::error_code ec;
        net::write(socket_, net::buffer(head), ec);
        failed_ = ec.failed();
    }

    bhttp::response<bhttp::empty_body> responseHead(bool close) const {
        bhttp::response<bhttp::empty_body> res;
        res.version(version_);
        res.result(static_cast<unsigned>(status_));
        for (const auto& [name, value] : headers_.fields()) {
            if (beast::iequals(name, "Content-Length") || beast::iequals(name, "Transfer-Encoding"))
                continue;
            res.insert(name, value);
        }
        if (streaming_) {
            res.chunked(true);
        } else if (bodyAllowed()) {
            res.content_length(pending_.size());
        }
        res.keep_alive(!close);
        return res;
    }

    void sendPendingChunk() {
        if (pending_.empty() || failed_)
            return;
        boost::system::error_code ec;
        net::write(socket_, bhttp::make_chunk(net::buffer(pending_)), ec);
        failed_ = ec.failed();
        pending_.clear();
    }

    tcp::socket& socket_;
    unsigned version_;
    Headers headers_;
    int status_ = 0;
    bool streaming_ = false;
    bool failed_ = false;
    std::string pending_;
};

// What a serving thread leaves a connection in when it is done with it.
enum class Afterwards {
    kClose,
    kWaitForNextRequest,  // keep-alive, nothing of a next request read yet
};

// Serves the requests whose bytes are at hand, from the first byte to the last answer.
Afterwards serveRequests(const std::shared_ptr<Listener::Core>& core, Connection& connection) {
    tcp::socket& socket = connection.socket;
    beast::flat_buffer buffer;
    // Marks the connection active (no deadline) or idle until `deadline`; false when it is to
    // end instead.
    const auto setActive = [&](bool active, Clock::time_point deadline = Clock::time_point::max()) {
        std::lock_guard lock(core->mu);
        if (connection.dropped)
            return false;
        if (connection.active != active) {
            connection.active = active;
            core->active += active ? 1 : -1;
            core->changed.notify_all();
        }
        connection.deadline = active ? Clock::time_point::max() : deadline;
        core->deadlinesChanged.notify_all();
        return !core->stopping;
    };
    bool first = true;
    for (;;) {
        // Between keep-alive requests the thread is let go: the next request's first byte
        // brings one back.
        if (!first && buffer.size() == 0) {
            // No longer a running request: the idle limit applies from here, and a full listener
            // may make room by closing it.
            return setActive(false) ? Afterwards::kWaitForNextRequest : Afterwards::kClose;
        }
        first = false;
        // The head is under way: its first byte is here.
        if (!setActive(false, Clock::now() + core->limits.headTimeout))
            return Afterwards::kClose;
        HeadParser parser;
        boundHeadParser(parser);
        boost::system::error_code ec;
        bhttp::read_header(socket, buffer, parser, ec);
        if (ec || !setActive(true))
            return Afterwards::kClose;

        const auto& head = parser.get();
        Request request = requestFromHead(parser);
        const bool keepAlive = head.keep_alive();
        const bool bodyExpected = !parser.is_done();
        const auto announced = parser.content_length();
        std::optional<Result<std::string>> body;
        request.readBody = [&]() -> Result<std::string> {
            if (body)
                return *body;
            if (!bodyExpected)
                return std::string();
            if (announced && *announced > Listener::kMaxBodyBytes) {
                body = fail("request body too large");
                return *body;
            }
            bhttp::request_parser<bhttp::string_body> bodyParser(std::move(parser));
            bodyParser.body_limit(Listener::kMaxBodyBytes);
            boost::system::error_code readError;
            bhttp::read(socket, buffer, bodyParser, readError);
            if (readError) {
                body = fail("read request body: " + readError.message());
                return *body;
            }
            body = bodyParser.release().body();
            return *body;
        };
        request.discardBody = [&]() -> Result<std::uint64_t> {
            if (body)
                return fail("request body already read");
            if (!bodyExpected)
                return std::uint64_t{0};
            bhttp::request_parser<bhttp::buffer_body> sink(std::move(parser));
            sink.body_limit(boost::none);
            std::uint64_t length = 0;
            char chunk[65536];
            while (!sink.is_done()) {
                sink.get().body().data = chunk;
                sink.get().body().size = sizeof chunk;
                boost::system::error_code readError;
                bhttp::read(socket, buffer, sink, readError);
                if (readError == bhttp::error::need_buffer)
                    readError = {};
                length += sizeof chunk - sink.get().body().size;
                if (readError) {
                    body = fail("read request body: " + readError.message());
                    return fail(body->error());
                }
            }
            body = std::string();  // consumed: the connection can serve the next request
            return length;
        };

        ConnectionWriter writer(socket, head.version());
        core->handler(request, writer);
        // A body that was not read whole is still on the connection: it cannot serve another
        // request.
        const bool bodyLeft = bodyExpected && !(body && body->has_value());
        const bool close = !keepAlive || bodyLeft;
        writer.finish(close);
        if (bodyLeft) {
            // Closing with the unread body still arriving would reset the connection and could
            // destroy the answer before the client reads it: end our side first, give the
            // client a moment to read, and only then close. The body itself is never read.
            // Meanwhile the connection holds no place: under load, connections that only wait
            // to close would otherwise fill the listener and turn newcomers away.
            {
                std::lock_guard lock(core->mu);
                connection.closing = true;
                if (connection.active) {
                    connection.active = false;
                    --core->active;
                    core->changed.notify_all();
                }
            }
            boost::system::error_code ignored;
            socket.shutdown(tcp::socket::shutdown_send, ignored);
            std::this_thread::sleep_for(kLingerBeforeClose);
        }
        if (close || writer.failed())
            return Afterwards::kClose;
    }
}

// Closes a connection and gives up its place; by the hand that holds it.
void closeConnection(const std::shared_ptr<Listener::Core>& core,
                     const std::shared_ptr<Connection>& connection) {
    // Under the lock: a stopping listener reads this socket's handle to wake connections.
    std::lock_guard lock(core->mu);
    boost::system::error_code ignored;
    connection->socket.shutdown(tcp::socket::shutdown_both, ignored);
    connection->socket.close(ignored);
    connection->closed = true;
    connection->waiting = false;
    if (connection->active) {
        connection->active = false;
        --core->active;
    }
    core->connections.erase(connection);
    core->changed.notify_all();
}

void serveOnThread(const std::shared_ptr<Listener::Core>& core,
                   const std::shared_ptr<Connection>& connection);

// Hands a connection to the accepting thread until its next bytes arrive (or its end, or its
// time limit): a connection that says nothing costs a socket and no thread. From any thread.
void waitForBytes(const std::shared_ptr<Listener::Core>& core,
                  const std::shared_ptr<Connection>& connection, Duration limit) {
    {
        std::lock_guard lock(core->mu);
        if (!core->stopping && !connection->dropped) {
            connection->waiting = true;
            connection->quietSince = Clock::now();
            connection->deadline = connection->quietSince + limit;
            core->deadlinesChanged.notify_all();
            // Posted under the lock: a drop or a stop that sees it waiting posts its close after
            // this, so the close finds the wait begun and ends it.
            net::post(core->ioc, [core, connection] {
                connection->socket.async_wait(
                    tcp::socket::wait_read,
                    [core, connection](const boost::system::error_code& ec) {
                        bool serve = false;
                        {
                            std::lock_guard held(core->mu);
                            serve = !ec && !connection->dropped && !core->stopping;
                            if (serve) {
                                connection->waiting = false;
                                connection->deadline = Clock::now() + core->limits.headTimeout;
                            }
                        }
                        // A connection that finds no thread is closed; the listener goes on.
                        if (!serve || !platform::runDetached(
                                          [core, connection] { serveOnThread(core, connection); }))
                            closeConnection(core, connection);
                    });
            });
            return;
        }
    }
    closeConnection(core, connection);
}

void serveOnThread(const std::shared_ptr<Listener::Core>& core,
                   const std::shared_ptr<Connection>& connection) {
    if (serveRequests(core, *connection) == Afterwards::kWaitForNextRequest) {
        waitForBytes(core, connection, core->limits.idleTimeout);
        return;
    }
    closeConnection(core, connection);
}

}  // namespace

Listener::Listener(Handler handler, Limits limits)
    : core_(std::make_shared<Core>(std::move(handler), limits)) {}

Listener::~Listener() {
    shutdown(std::chrono::seconds(0));
}

Status Listener::bind(int port, std::string_view address, Lingering lingering) {
    tcp::acceptor acceptor(core_->ioc);
    boost::system::error_code ec;
    const auto ip = net::ip::make_address_v4(address, ec);
    if (ec)
        return fail("listen address " + std::string(address) + ": " + ec.message());
    acceptor.open(tcp::v4(), ec);
    if (ec)
        return fail("open listener: " + ec.message());
    if (auto prepared = platform::prepareListener(acceptor.native_handle()); !prepared) {
        return fail(prepared.error());
    }
    if (lingering == Lingering::kTake) {
        acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
        if (ec)
            return fail("listener address reuse: " + ec.message());
    }
    const std::string where = std::string(address) + ":" + std::to_string(port);
    acceptor.bind(tcp::endpoint(ip, static_cast<unsigned short>(port)), ec);
    if (ec)
        return fail("bind " + where + ": " + ec.message());
    acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec)
        return fail("listen " + where + ": " + ec.message());
    std::lock_guard lock(core_->mu);
    core_->acceptor.emplace(std::move(acceptor));
    core_->endpoint = tcp::endpoint(ip, static_cast<unsigned short>(port));
    return {};
}

namespace {

// Ends the connections whose request head or idle time ran out, until the listener stops.
void reapLateConnections(const std::shared_ptr<Listener::Core>& core) {
    std::unique_lock lock(core->mu);
    while (!core->stopping) {
        auto next = Clock::time_point::max();
        const auto now = Clock::now();
        for (const auto& connection : core->connections) {
            if (connection->active || connection->dropped || connection->closed ||
                connection->closing)
                continue;
            if (connection->deadline <= now)
                core->drop(connection);
            else
                next = std::min(next, connection->deadline);
        }
        if (next == Clock::time_point::max())
            core->deadlinesChanged.wait(lock);
        else
            core->deadlinesChanged.wait_until(lock, next);
    }
}

// How long a connection must have waited for bytes before a newcomer that has sent nothing yet
// may take its place. Under a flood of clients that reconnect as fast as they are closed, every
// quiet connection is younger than this and the silent newcomer is the one turned away, cheaply,
// instead of one more turn of the flood; a real client's request has reached us by the time the
// flood's queue lets it be accepted, and it still makes room.
constexpr auto kSettledQuiet = std::chrono::seconds(1);

enum class Room {
    kMade,            // a place is free (or was made) for the newcomer
    kNewcomerSilent,  // full of quiet connections as new as the newcomer: it goes instead
    kNone,            // every place is held by a running request
};

// Makes room for one more connection when the listener is full: the connection that has waited
// longest for bytes and has none goes. A connection whose request has arrived but has no thread
// yet, or whose head a thread is reading, goes only for a newcomer whose own request is there
// and when no quiet one is left: while clients that hold connections open reconnect as fast as
// they are closed, every connection is young and a real request would otherwise be closed
// unanswered. The sockets are asked in that order and the first quiet one ends the search:
// under Wine each question is a round trip to its server, and a flood of reconnecting clients
// is answered one accept at a time. Under mu.
Room makeRoom(Listener::Core& core, bool newcomerSpoke) {
    if (core.holding() < core.limits.maxConnections)
        return Room::kMade;
    std::vector<std::shared_ptr<Connection>> idle;
    for (const auto& connection : core.connections) {
        if (!connection->active && !connection->dropped && !connection->closed &&
            !connection->closing)
            idle.push_back(connection);
    }
    if (idle.empty())
        return Room::kNone;
    std::sort(idle.begin(), idle.end(), [](const auto& a, const auto& b) {
        return std::pair(!a->waiting, a->quietSince) < std::pair(!b->waiting, b->quietSince);
    });
    for (const auto& connection : idle) {
        if (!connection->waiting)
            break;
        boost::system::error_code ec;
        if (connection->socket.available(ec) != 0 || ec)
            continue;
        if (!newcomerSpoke && Clock::now() - connection->quietSince < kSettledQuiet)
            return Room::kNewcomerSilent;
        core.drop(connection);
        return Room::kMade;
    }
    const auto nearest =
        std::min_element(idle.begin(), idle.end(),
                         [](const auto& a, const auto& b) { return a->deadline < b->deadline; });
    core.drop(*nearest);
    return Room::kMade;
}

// Answers a newcomer that finds every place held by a running request. Its request is already
// here or on its way and is never read: the 503 goes first, then our side ends, and the close
// comes a moment later, so that the reset the unread request causes does not overtake the answer.
// The wait runs on a thread of its own, never on the accepting one.
void refuseBusy(const std::shared_ptr<Listener::Core>& core,
                const std::shared_ptr<Connection>& connection) {
    static constexpr std::string_view kBusy =
        "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    tcp::socket& socket = connection->socket;
    boost::system::error_code ignored;
    net::write(socket, net::buffer(kBusy), ignored);
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    {
        std::lock_guard lock(core->mu);
        if (core->lingeringRefusals < kMaxLingeringRefusals) {
            ++core->lingeringRefusals;
            const auto started = platform::runDetached([core, refused = connection]() mutable {
                std::this_thread::sleep_for(kLingerBeforeClose);
                boost::system::error_code closeError;
                refused->socket.close(closeError);
                refused.reset();  // the socket goes before the context it belongs to
                std::lock_guard done(core->mu);
                --core->lingeringRefusals;
            });
            if (started)
                return;
            --core->lingeringRefusals;
        }
    }
    socket.close(ignored);
}

}  // namespace

void Listener::serve() {
    const auto core = core_;
    if (!core->acceptor)
        return;
    std::thread reaper([core] { reapLateConnections(core); });
    // The waits for bytes run on a thread of their own. Accepting stays a blocking accept on
    // this one: an asynchronous accept would import the sockets extension DLL, which is no
    // KnownDLL and could be planted beside the program.
    auto work = net::make_work_guard(core->ioc);
    std::thread waiter([core] { core->ioc.run(); });
    for (;;) {
        {
            std::lock_guard lock(core->mu);
            if (core->stopping)
                break;
        }
        auto connection = std::make_shared<Connection>(core->ioc);
        boost::system::error_code ec;
        core->acceptor->accept(connection->socket, ec);
        std::unique_lock lock(core->mu);
        if (core->stopping)
            break;
        if (ec) {
            lock.unlock();
            // A failed accept (a peer that left before it was taken) is not the end of serving;
            // the pause keeps a lasting failure (no handles left) from spinning.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        boost::system::error_code asked;
        const bool spoke = connection->socket.available(asked) > 0 && !asked;
        Room room = makeRoom(*core, spoke);
        if (room == Room::kNewcomerSilent) {
            // A client sends its request just after its connection is made, and the accept may
            // be quicker: once more, after the others were asked. A request that still loses
            // this race, during a flood, is closed unanswered, which a flood makes rare (its
            // queue holds every newcomer long enough) and a retry mends.
            std::this_thread::yield();
            if (connection->socket.available(asked) > 0 && !asked)
                room = makeRoom(*core, true);
        }
        if (room == Room::kNewcomerSilent) {
            lock.unlock();
            boost::system::error_code ignored;
            connection->socket.close(ignored);  // nothing said, nothing to answer
            continue;
        }
        (void)platform::makeNonInheritable(connection->socket.native_handle());
        if (room == Room::kNone) {
            lock.unlock();
            refuseBusy(core, connection);
            continue;
        }
        // Answers are written whole or as whole events: nothing gains from waiting to merge them.
        connection->socket.set_option(tcp::no_delay(true), ec);
        core->connections.insert(connection);
        lock.unlock();
        // Its head must be whole within the head's limit from its opening.
        waitForBytes(core, connection, core->limits.headTimeout);
    }
    boost::system::error_code ignored;
    core->acceptor->close(ignored);
    // The stop has closed every connection that waits for bytes: their waits end, and with them
    // the waiting thread's work.
    work.reset();
    waiter.join();
    core->changed.notify_all();
    core->deadlinesChanged.notify_all();
    reaper.join();
}

void Listener::shutdown(Duration grace) {
    const auto core = core_;
    std::optional<tcp::endpoint> listening;
    {
        std::lock_guard lock(core->mu);
        if (core->stopping)
            return;
        core->stopping = true;
        core->deadlinesChanged.notify_all();
        if (core->acceptor)
            listening = core->endpoint;
        // Connections whose head is being read wait for a request that will not be served: wake
        // them so they end. Those that wait for bytes belong to the waiting thread, which closes
        // them; posted under the lock, so after every wait that was begun.
        for (const auto& connection : core->connections) {
            if (!connection->active && !connection->closed && !connection->waiting)
                platform::shutdownSocket(connection->socket.native_handle());
        }
        // A plain pointer: the handler runs only inside serve(), which holds the core, and one
        // left queued when serve() never ran must not keep the core alive.
        net::post(core->ioc, [core = core.get()] {
            std::lock_guard inner(core->mu);
            for (const auto& connection : core->connections) {
                boost::system::error_code ignored;
                if (connection->waiting)
                    connection->socket.close(ignored);  // its wait ends, aborted, and closes it
            }
        });
    }
    if (listening) {
        // The accept loop blocks in accept(): one connection of our own wakes it to see the stop.
        tcp::socket wake(core->ioc);
        boost::system::error_code ignored;
        wake.connect(*listening, ignored);
        wake.close(ignored);
    }
    std::unique_lock lock(core->mu);
    core->changed.wait_for(lock, grace, [&] { return core->active == 0; });
}

}  // namespace quelvar::http
