// Accounts, sessions and hosts: what the wizard's login and sign-up, the host registration and
// the agent's heartbeats reach.
#include "service_double.hpp"

namespace quelvar::service_double {
namespace {

// The e-mail and password of a body, when both are non-empty strings.
std::optional<std::pair<std::string, std::string>> credentials(const std::string& body) {
    // With exceptions off, malformed JSON comes back as a discarded value, which is not an object,
    // so a broken body, an array and a bare string all leave through the same nullopt below.
    const auto value = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (!value.is_object())
        return std::nullopt;
    const auto email = value.find("email");
    const auto password = value.find("password");
    if (email == value.end() || password == value.end() || !email->is_string() ||
        !password->is_string())
        return std::nullopt;
    auto pair = std::make_pair(email->get<std::string>(), password->get<std::string>());
    if (pair.first.empty() || pair.second.empty())
        return std::nullopt;
    return pair;
}

// A heartbeat newer than this makes the host "online".
constexpr auto kOnlineWindow = std::chrono::seconds(15);

}  // namespace

// Parsing happens before the lock is taken, so only the lookup and the new session are guarded. A
// malformed body, an unknown e-mail and a wrong password all get the same 401.
void ServiceDouble::login(const std::string& body, http::ResponseWriter& w) {
    const auto given = credentials(body);
    std::lock_guard lock(mu_);
    // Missing credentials map to end(), and the condition below tests for end() before it reads
    // given->second, so an empty optional is never dereferenced.
    const auto account = given ? accounts_.find(given->first) : accounts_.end();
    if (behaviour_.login == "refuse" || account == accounts_.end() ||
        account->second != given->second) {
        writeJson(w, 401, {{"error", "E-mail ou senha incorretos"}});
        return;
    }
    // Correct credentials are still required to get here; the answer is a 200 whose token is
    // empty, and no session is stored for it.
    if (behaviour_.login == "empty_token") {
        writeJson(w, 200, {{"access_token", ""}});
        return;
    }
    const std::string token = randomHex(24);
    // The token is the key and the e-mail the value; registerHost looks the bearer token up here
    // to find the new host's owner. Earlier sessions of the same account stay valid.
    sessions_[token] = given->first;
    writeJson(w, 200, {{"access_token", token}, {"user", {{"email", given->first}}}});
}

void ServiceDouble::signUp(const std::string& body, http::ResponseWriter& w) {
    const auto given = credentials(body);
    if (!given || given->first.find('@') == std::string::npos) {
        writeJson(w, 400, {{"error", "E-mail e senha sao obrigatorios"}});
        return;
    }
    std::lock_guard lock(mu_);
    // The check and the insertion below happen under one lock, so of two simultaneous sign-ups
    // with the same e-mail one gets 201 and the other 409.
    if (accounts_.contains(given->first)) {
        writeJson(w, 409, {{"error", "E-mail ja cadastrado"}});
        return;
    }
    accounts_[given->first] = given->second;
    // The counter is not touched by reset(), so ids keep rising across resets.
    writeJson(w, 201, {{"id", nextAccountID_++}, {"email", given->first}});
}

void ServiceDouble::registerHost(const http::Request& r, const std::string& body,
                                 http::ResponseWriter& w) {
    const std::string authorization = r.headers.get("Authorization").value_or("");
    constexpr std::string_view kBearer = "Bearer ";
    // A unique_lock rather than a lock_guard, because hold() waits on a condition variable and has
    // to give the mutex up meanwhile.
    std::unique_lock lock(mu_);
    // The switch goes back to "ok" before the wait, so one request is held and later ones pass.
    // Everything below runs after the wait and sees the state of that moment: if reset() ended the
    // hold, the sessions are gone and this request gets 401.
    if (behaviour_.registerHost == "hold") {
        behaviour_.registerHost = "ok";
        hold(lock);
    }
    // The scheme is matched with exact case and one space: "Bearer ab12" looks up "ab12". A
    // missing header has become an empty string and ends as 401.
    const auto session = authorization.starts_with(kBearer)
                             ? sessions_.find(authorization.substr(kBearer.size()))
                             : sessions_.end();
    if (session == sessions_.end()) {
        writeJson(w, 401, {{"error", "Token invalido"}});
        return;
    }
    if (behaviour_.registerHost == "refuse") {
        writeJson(w, 403, {{"error", "Registro de host recusado"}});
        return;
    }
    if (behaviour_.registerHost == "empty") {
        writeJson(w, 200, nlohmann::json::object());
        return;
    }
    auto registration = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (!registration.is_object()) {
        writeJson(w, 400, {{"error", "Corpo invalido"}});
        return;
    }
    // Eight random bytes give 16 hex digits after "host-"; the token below has 64. The token is
    // handed out in this answer and hostCall demands it in X-Host-Token.
    const std::string id = "host-" + randomHex(8);
    Host& host = hosts_[id];
    host.token = randomHex(32);
    host.owner = session->second;
    host.registration = std::move(registration);
    writeJson(w, 201, {{"host_id", id}, {"host_token", host.token}});
}

// Relies on route() having checked the "/hosts/" prefix, which keeps the substr in range. The
// checks run from path and method to known host to token, so an unknown id gives 404 and a wrong
// token 401.
void ServiceDouble::hostCall(const http::Request& r, http::ResponseWriter& w) {
    // /hosts/<id>/info or /hosts/<id>/heartbeat; the id arrives percent-decoded.
    const std::string rest = r.path.substr(std::string_view("/hosts/").size());
    // Splitting at the last slash turns "host-ab/info" into id "host-ab" and action "info", and
    // leaves any slash decoded from the id inside the id. Without a slash the id is empty and the
    // answer is 404.
    const auto slash = rest.rfind('/');
    const std::string id = slash == std::string::npos ? std::string() : rest.substr(0, slash);
    const std::string action = slash == std::string::npos ? rest : rest.substr(slash + 1);
    const bool info = r.method == "GET" && action == "info";
    const bool heartbeat = r.method == "POST" && action == "heartbeat";
    if (id.empty() || (!info && !heartbeat)) {
        writeJson(w, 404, {{"error", "not found"}});
        return;
    }
    std::lock_guard lock(mu_);
    const auto host = hosts_.find(id);
    if (host == hosts_.end()) {
        writeJson(w, 404, {{"error", "Host nao encontrado"}});
        return;
    }
    if (r.headers.get("X-Host-Token").value_or("") != host->second.token) {
        writeJson(w, 401, {{"error", "Token do host invalido"}});
        return;
    }
    Host& h = host->second;
    if (heartbeat) {
        // With "never" the heartbeat is still answered 204 but leaves no trace, so the host stays
        // offline, or goes offline once an earlier heartbeat has aged out.
        if (behaviour_.online != "never") {
            h.lastHeartbeat = Clock::now();
            // The caller's address: the listener accepts loopback connections only, so every
            // caller is 127.0.0.1.
            h.publicIP = "127.0.0.1";
            ++h.heartbeats;
        }
        w.writeHeader(204);
        return;
    }
    // A host without any heartbeat is offline. The comparison is strict: 14.9 seconds after the
    // last one is online, exactly 15 is offline.
    const bool online = h.lastHeartbeat && Clock::now() - *h.lastHeartbeat < kOnlineWindow;
    writeJson(w, 200,
              {{"status", online ? "online" : "offline"},
               {"last_heartbeat", h.lastHeartbeat ? rfc3339(*h.lastHeartbeat) : ""},
               {"public_ip", h.publicIP}});
}

// Takes no lock itself: the caller must hold mu_, as control() does through snapshot(). Locking
// here would deadlock, since the mutex is not recursive.
nlohmann::json ServiceDouble::hostsJson() const {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [id, h] : hosts_) {
        list.push_back({{"host_id", id},
                        {"host_token", h.token},
                        {"owner", h.owner},
                        {"registration", h.registration},
                        {"last_heartbeat", h.lastHeartbeat ? rfc3339(*h.lastHeartbeat) : ""},
                        {"public_ip", h.publicIP},
                        {"heartbeats", h.heartbeats}});
    }
    return list;
}

}  // namespace quelvar::service_double
