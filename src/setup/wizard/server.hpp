// The local API server: the route table, the token check with its cross-origin headers, the
// health answer, and the bind/serve/stop lifecycle on the first free port of 127.0.0.1:7422-7430.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "http/exchange.hpp"
#include "setup/flows/operation_gate.hpp"
#include "setup/wizard/state.hpp"

namespace quelvar {

namespace http {
class Listener;
}

class Server {
  public:
    Server(State& state, std::string authToken);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds the first free port of the range, logs, and serves until Shutdown. When no port of
    // the range is free, logs the failure and ends the whole process with exit status 1.
    void Start();
    // Graceful stop: no new connections, idle ones closed, active ones given shutdownGrace.
    void Shutdown();

    // The bound port; 0 until Start has bound one.
    int Port() const { return port_.load(); }
    // Blocks until Start has bound a port (returned) or stopped trying (0).
    int waitUntilBound() const;

    // Dispatches one request through the route table.
    void serveHTTP(http::Request& r, http::ResponseWriter& w);

  private:
    using HandlerMethod = void (Server::*)(http::Request&, http::ResponseWriter&);
    struct Route {
        std::string_view path;
        HandlerMethod handler;
        bool tokenChecked;
    };
    static const Route kRoutes[];

    void auth(HandlerMethod next, http::Request& r, http::ResponseWriter& w);

    // Opens the progress stream and runs `operation` when no other long operation runs; sends
    // the refusal otherwise.
    // The operation gets the installation's folders, held and proven ours (for an uninstall,
    // `uso` lets it hold a folder not ours that it can only empty).
    using Operation = void (*)(State&, OperationProgress&, PegadaSegura&);
    void runExclusive(http::ResponseWriter& w, Operation operation,
                      UsoDaPegada uso = UsoDaPegada::kAlteracao);
    void settleBind();

    void handleHealth(http::Request& r, http::ResponseWriter& w);
    void handleGetState(http::Request& r, http::ResponseWriter& w);
    void handleInstall(http::Request& r, http::ResponseWriter& w);
    void handleRetryStart(http::Request& r, http::ResponseWriter& w);
    void handleUpdate(http::Request& r, http::ResponseWriter& w);
    void handleUninstall(http::Request& r, http::ResponseWriter& w);
    void handleLogin(http::Request& r, http::ResponseWriter& w);
    void handleRegister(http::Request& r, http::ResponseWriter& w);
    void handleSetDrive(http::Request& r, http::ResponseWriter& w);
    void handleSetName(http::Request& r, http::ResponseWriter& w);
    void handleSetMode(http::Request& r, http::ResponseWriter& w);
    void handleHardware(http::Request& r, http::ResponseWriter& w);

    State& state;
    OperationGate operations;
    const std::string authToken;
    std::atomic<int> port_{0};
    // Only the server speaks to the listener; the rest of the program sees requests and answers.
    std::unique_ptr<http::Listener> server;

    mutable std::mutex bindMu_;
    mutable std::condition_variable bindSettled_;
    bool bindDone_ = false;
};

std::unique_ptr<Server> NewServer(State& state, std::string authToken);

}  // namespace quelvar
