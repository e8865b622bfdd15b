// The service as the setup program and the agent programs see it, for the end-to-end tests: the
// account and host API, the agent downloads, the link test, and a control surface under
// /_control/ through which a test switches failure behaviours and reads what was received.
// Everything lives in memory; one mutex guards it, since the listener serves each connection on
// a thread of its own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "http/exchange.hpp"
#include "options.hpp"

namespace quelvar::service_double {

// What the service does on the paths a test can make fail. Every switch starts at "ok".
// "hold" keeps the next such request unanswered until the test releases it (/_control/release),
// so that a test can end the setup program from outside while it waits at a real boundary; the
// switch goes back to "ok" as soon as a request is held, and the held one is then answered as
// "ok" would answer it.
struct Behaviour {
    std::string login = "ok";         // ok | refuse | empty_token
    std::string registerHost = "ok";  // ok | refuse | empty | hold
    // Per program (agent, watchdog, tray): "ok" serves NAME.exe, "missing" answers 404, "hold"
    // holds as above, any other word V serves NAME-V.exe (unsigned, foreign, exits, 500...).
    std::map<std::string, std::string> download = {
        {"agent", "ok"}, {"watchdog", "ok"}, {"tray", "ok"}};
    std::string online = "ok";  // ok | never (heartbeats are answered but not recorded)
};

class ServiceDouble {
  public:
    explicit ServiceDouble(Options options);

    // The service API and the control surface (the API port).
    void handleApi(http::Request& r, http::ResponseWriter& w);
    // The site that serves the wizard page (the site port).
    void handleSite(http::Request& r, http::ResponseWriter& w);

  private:
    using Clock = std::chrono::system_clock;

    struct Host {
        std::string token;
        std::string owner;
        nlohmann::json registration;  // the body the setup program sent
        std::optional<Clock::time_point> lastHeartbeat;
        std::string publicIP;
        int heartbeats = 0;
    };

    void logged(const char* where, const http::Request& r, http::ResponseWriter& w,
                const std::function<void(http::ResponseWriter&)>& serve);
    void route(http::Request& r, const std::string& body, http::ResponseWriter& w);
    void record(const http::Request& r, const std::string& body, std::uint64_t bodyBytes);

    void login(const std::string& body, http::ResponseWriter& w);
    void signUp(const std::string& body, http::ResponseWriter& w);
    void registerHost(const http::Request& r, const std::string& body, http::ResponseWriter& w);
    void hostCall(const http::Request& r, http::ResponseWriter& w);
    void download(const std::string& program, http::ResponseWriter& w);
    void speedDownload(const http::Request& r, http::ResponseWriter& w);
    void speedUpload(http::Request& r, http::ResponseWriter& w);

    // Waits, with `lock` held on mu_, until the test releases the requests held so far.
    void hold(std::unique_lock<std::mutex>& lock);
    void release();

    void control(http::Request& r, http::ResponseWriter& w);
    void setBehaviour(const std::string& body, http::ResponseWriter& w);
    void sitePage(http::Request& r, http::ResponseWriter& w);
    nlohmann::json snapshot(const std::function<nlohmann::json()>& take) const;
    nlohmann::json behaviourJson() const;  // callers hold mu_
    nlohmann::json hostsJson() const;      // callers hold mu_
    void reset();

    const Options options_;
    mutable std::mutex mu_;
    Behaviour behaviour_;
    std::map<std::string, std::string> accounts_;  // e-mail → password
    std::map<std::string, std::string> sessions_;  // access token → e-mail
    std::map<std::string, Host> hosts_;            // host id → host
    nlohmann::json requests_ = nlohmann::json::array();
    std::int64_t nextAccountID_ = 1;
    std::condition_variable released_;
    std::uint64_t releases_ = 0;  // how many times held requests were let go
    int held_ = 0;                // requests waiting now
};

// Answers with one compact JSON value and a line feed.
void writeJson(http::ResponseWriter& w, int status, const nlohmann::json& value);

// A random lowercase hex text of `bytes` random bytes.
std::string randomHex(std::size_t bytes);

// The time as RFC 3339 in UTC with milliseconds ("2025-01-31T12:00:00.250Z").
std::string rfc3339(std::chrono::system_clock::time_point t);

}  // namespace quelvar::service_double
