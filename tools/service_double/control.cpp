// The tests' control surface: failure behaviours, what was received, and a reset. The API port
// listens on loopback only, so only the machine's own tests reach it.
#include <regex>

#include "service_double.hpp"

namespace quelvar::service_double {
namespace {

bool oneOf(const nlohmann::json& value, std::initializer_list<const char*> words) {
    if (!value.is_string())
        return false;
    for (const char* word : words) {
        if (value.get<std::string>() == word)
            return true;
    }
    return false;
}

// A download variant names a file beside the program's own: NAME-VARIANT.exe.
bool downloadVariant(const nlohmann::json& value) {
    static const std::regex kWord("[a-z0-9_]+");
    return value.is_string() && std::regex_match(value.get<std::string>(), kWord);
}

}  // namespace

// A copy taken under the lock and sent without it: a slow reader holds up no other request.
nlohmann::json ServiceDouble::snapshot(const std::function<nlohmann::json()>& take) const {
    std::lock_guard lock(mu_);
    return take();
}

void ServiceDouble::control(http::Request& r, http::ResponseWriter& w) {
    const bool get = r.method == "GET";
    const bool post = r.method == "POST";
    if (post && r.path == "/_control/behaviour") {
        setBehaviour(r.readBody().value_or(std::string()), w);
    } else if (get && r.path == "/_control/behaviour") {
        writeJson(w, 200, snapshot([this] { return behaviourJson(); }));
    } else if (get && r.path == "/_control/requests") {
        writeJson(w, 200, snapshot([this] { return requests_; }));
    } else if (get && r.path == "/_control/hosts") {
        writeJson(w, 200, snapshot([this] { return hostsJson(); }));
    } else if (get && r.path == "/_control/held") {
        writeJson(w, 200, snapshot([this] { return nlohmann::json{{"held", held_}}; }));
    } else if (post && r.path == "/_control/release") {
        release();
        w.writeHeader(204);
    } else if (post && r.path == "/_control/reset") {
        reset();
        w.writeHeader(204);
    } else {
        writeJson(w, 404, {{"error", "not found"}});
    }
}

// A partial object: only the switches it names change. Anything unknown is refused whole, so a
// test's typo fails loudly instead of testing the default.
void ServiceDouble::setBehaviour(const std::string& body, http::ResponseWriter& w) {
    const auto value = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (!value.is_object()) {
        writeJson(w, 400, {{"error", "expected a JSON object"}});
        return;
    }
    std::lock_guard lock(mu_);
    Behaviour next = behaviour_;
    for (const auto& [key, v] : value.items()) {
        if (key == "login" && oneOf(v, {"ok", "refuse", "empty_token"})) {
            next.login = v.get<std::string>();
        } else if (key == "register_host" && oneOf(v, {"ok", "refuse", "empty", "hold"})) {
            next.registerHost = v.get<std::string>();
        } else if (key == "online" && oneOf(v, {"ok", "never"})) {
            next.online = v.get<std::string>();
        } else if (key == "download" && v.is_object()) {
            for (const auto& [program, variant] : v.items()) {
                if (!next.download.contains(program) || !downloadVariant(variant)) {
                    writeJson(w, 400,
                              {{"error", "bad download." + program + ": " + variant.dump()}});
                    return;
                }
                next.download[program] = variant.get<std::string>();
            }
        } else {
            writeJson(w, 400, {{"error", "bad " + key + ": " + v.dump()}});
            return;
        }
    }
    behaviour_ = std::move(next);
    writeJson(w, 200, behaviourJson());
}

void ServiceDouble::hold(std::unique_lock<std::mutex>& lock) {
    // Long enough for any test; a double left running by a test that died lets go in the end.
    constexpr auto kLongest = std::chrono::minutes(10);
    const std::uint64_t generation = releases_;
    ++held_;
    released_.wait_for(lock, kLongest, [&] { return releases_ != generation; });
    --held_;
}

void ServiceDouble::release() {
    {
        std::lock_guard lock(mu_);
        ++releases_;
    }
    released_.notify_all();
}

nlohmann::json ServiceDouble::behaviourJson() const {
    return {{"login", behaviour_.login},
            {"register_host", behaviour_.registerHost},
            {"download", behaviour_.download},
            {"online", behaviour_.online}};
}

}  // namespace quelvar::service_double
