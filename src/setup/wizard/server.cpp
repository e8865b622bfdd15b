// The route table, the token check, the health answer, and binding the wizard's port.
#include "setup/wizard/server.hpp"

#include <cstdio>

#include "http/listener.hpp"
#include "platform/program.hpp"
#include "platform/system.hpp"
#include "setup/layout/layout.hpp"
#include "setup/layout/setup_log.hpp"
#include "setup/wizard/host_header.hpp"
#include "setup/wizard/json_answer.hpp"
#include "setup/wizard/token.hpp"

namespace quelvar {

// Paths are matched whole and the method is not part of a route. The flag says whether the request
// passes through auth first.
const Server::Route Server::kRoutes[] = {
    {"/health", &Server::handleHealth, false},
    {"/api/state", &Server::handleGetState, true},
    {"/api/install", &Server::handleInstall, true},
    {"/api/retry-start", &Server::handleRetryStart, true},
    {"/api/update", &Server::handleUpdate, true},
    {"/api/uninstall", &Server::handleUninstall, true},
    {"/api/login", &Server::handleLogin, true},
    {"/api/register", &Server::handleRegister, true},
    {"/api/set-drive", &Server::handleSetDrive, true},
    {"/api/set-name", &Server::handleSetName, true},
    {"/api/set-mode", &Server::handleSetMode, true},
    {"/api/hardware", &Server::handleHardware, true},
};

// The listener's callback captures this, so the object must stay at one address, which the deleted
// copy operations ensure. The state is held by reference and must outlive the server.
Server::Server(State& s, std::string token)
    : state(s),
      authToken(std::move(token)),
      server(std::make_unique<http::Listener>(
          [this](http::Request& r, http::ResponseWriter& w) { serveHTTP(r, w); })) {}

// Defined here because the header only forward-declares http::Listener, and unique_ptr needs the
// complete type to delete it.
Server::~Server() = default;

std::unique_ptr<Server> NewServer(State& state, std::string authToken) {
    return std::make_unique<Server>(state, std::move(authToken));
}

void Server::serveHTTP(http::Request& r, http::ResponseWriter& w) {
    // Before any route, /health included: a request made under another name is not for us.
    const std::optional<std::string> host = r.headers.get("Host");
    if (!host) {
        writeTextError(w, "missing host", 400);
        return;
    }
    // The port is compared too: when bound to 7423, a request naming "localhost:7422" gets 421.
    if (!isOwnHost(*host, port_.load())) {
        writeTextError(w, "misdirected request", 421);
        return;
    }
    for (const Route& route : kRoutes) {
        if (route.path != r.path)
            continue;
        if (route.tokenChecked) {
            auth(route.handler, r, w);
        } else {
            (this->*route.handler)(r, w);
        }
        return;
    }
    writeTextError(w, "404 page not found", 404);
}

void Server::auth(HandlerMethod next, http::Request& r, http::ResponseWriter& w) {
    const Layout& settings = layout();
    // Set before the token check so that the 401 carries them as well; without them the browser
    // would hide that answer from the site's page.
    w.header().set("Access-Control-Allow-Origin", settings.siteOrigin);
    w.header().set("Access-Control-Allow-Headers", "X-Setup-Token, Content-Type");
    w.header().set("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
    // A browser's preflight names the custom header but does not carry its value, so it has to be
    // answered before the token is looked at.
    if (r.method == "OPTIONS") {
        w.writeHeader(204);
        return;
    }
    // A non-empty header decides alone; the query is only a fallback for callers that cannot
    // send headers (EventSource).
    std::string token = r.headers.get("X-Setup-Token").value_or("");
    if (token.empty())
        token = http::queryValue(r.rawQuery, "token");
    if (!tokensEqual(token, authToken)) {
        writeTextError(w, "unauthorized", 401);
        return;
    }
    (this->*next)(r, w);
}

void Server::handleHealth(http::Request&, http::ResponseWriter& w) {
    w.header().set("Content-Type", "application/json");
    // This route does not go through auth, so it has to name the site origin itself.
    w.header().set("Access-Control-Allow-Origin", layout().siteOrigin);
    writeJson(w, json::Object().add("status", "ok"));
}

void Server::settleBind() {
    {
        // The flag changes under the mutex so that a waiter cannot test it, miss the notification
        // and then sleep for good. Start and Shutdown may both come here; setting it again is
        // harmless.
        const std::lock_guard lock(bindMu_);
        bindDone_ = true;
    }
    bindSettled_.notify_all();
}

int Server::waitUntilBound() const {
    std::unique_lock lock(bindMu_);
    // The predicate covers a bind settled before this call as well as spurious wakeups. If
    // Shutdown settled it with no port bound, the result is 0.
    bindSettled_.wait(lock, [this] { return bindDone_; });
    return port_.load();
}

void Server::Start() {
    const Layout& settings = layout();
    const std::string host = platform::physicalHostName().value_or("");
    setupLogf("──── QuelvarSetup %s iniciado (agente a instalar: %s · maquina: %s) ────",
              settings.setupVersion, settings.agentVersion, host);
    // Both ends of the range are tried, in ascending order: with 7422 and 7423 taken, the server
    // lands on 7424.
    for (int p = settings.wizardPortFirst; p <= settings.wizardPortLast; ++p) {
        if (!server->bind(p))
            continue;  // taken, or refused: try the next one
        // Stored before settleBind, since waitUntilBound reads it on waking, and before serve,
        // since serveHTTP checks each Host against it. Settling must also precede serve, which
        // blocks until shutdown.
        port_.store(p);
        setupLogf("[setup] wizard escutando em 127.0.0.1:%d", p);
        settleBind();
        server->serve();
        return;
    }
    setupLogf("[setup] FALHA: nenhuma porta disponivel entre %d-%d", settings.wizardPortFirst,
              settings.wizardPortLast);
    const platform::LocalTime t = platform::localNow();
    std::fprintf(stderr, "%04d/%02d/%02d %02d:%02d:%02d Nenhuma porta disponivel entre %d-%d\n",
                 t.year, t.month, t.day, t.hour, t.minute, t.second, settings.wizardPortFirst,
                 settings.wizardPortLast);
    std::fflush(stderr);
    platform::exitNow(1);
}

void Server::Shutdown() {
    settleBind();  // a Start that never bound must not keep anyone waiting for it
    server->shutdown(layout().shutdownGrace);
}

}  // namespace quelvar
