/*
 * Carries each request from the listener to its handler and holds the helpers the handlers share.
 * Both entry points run through logged(), which wraps the response writer to learn the status. API
 * requests then split three ways: control calls, speed-test uploads, and the rest, whose body is
 * read, recorded and routed. Shared state is guarded by mu_, which record() and the handlers take
 * themselves, so nothing here may hold it while calling them.
 */
#include "service_double.hpp"

#include <cstdio>
#include <ctime>
#include <vector>

#include "platform/system.hpp"

namespace quelvar::service_double {
namespace {

// Passes everything on and remembers the status, for the request log.
class StatusWriter final : public http::ResponseWriter {
  public:
    // Keeps a reference, so the wrapped writer must outlive this one; logged() keeps both within a
    // single call.
    explicit StatusWriter(http::ResponseWriter& inner) : inner_(inner) {}
    http::Headers& header() override { return inner_.header(); }
    void writeHeader(int status) override {
        // The first status wins. Zero means none yet, and a write or flush without an explicit
        // status counts as 200, the HTTP default.
        if (status_ == 0)
            status_ = status;
        inner_.writeHeader(status);
    }
    bool write(std::string_view bytes) override {
        if (status_ == 0)
            status_ = 200;
        return inner_.write(bytes);
    }
    void flush() override {
        if (status_ == 0)
            status_ = 200;
        inner_.flush();
    }
    int status() const { return status_ == 0 ? 200 : status_; }

  private:
    http::ResponseWriter& inner_;
    int status_ = 0;
};

// Converts ASCII letters only and independently of the locale; all other bytes pass unchanged.
std::string lowercase(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

}  // namespace

// The order matters: the content type has to be set before writeHeader sends the headers, and the
// body comes last.
void writeJson(http::ResponseWriter& w, int status, const nlohmann::json& value) {
    w.header().set("Content-Type", "application/json");
    w.writeHeader(status);
    w.write(value.dump() + "\n");
}

// Each byte becomes two digits, high half first: 0xA7 gives "a7", so randomHex(24) is 48
// characters long. Without random bytes the program aborts instead of handing out predictable
// tokens.
std::string randomHex(std::size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    if (!platform::fillRandom(raw)) {
        std::fprintf(stderr, "service double: no random source\n");
        std::abort();
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char b : raw) {
        out += kHex[b >> 4];
        out += kHex[b & 0xF];
    }
    return out;
}

// Formats in UTC with milliseconds: 1500 ms after the epoch splits into 1 second and 500 ms,
// giving "1970-01-01T00:00:01.500Z". gmtime_r fills a local struct, so concurrent requests do not
// share a buffer.
std::string rfc3339(std::chrono::system_clock::time_point t) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch());
    const std::time_t seconds = static_cast<std::time_t>(ms.count() / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(ms.count() % 1000));
    return text;
}

// Going through reset() makes the state at start the same as the state after a control reset.
ServiceDouble::ServiceDouble(Options options) : options_(std::move(options)) {
    reset();
}

void ServiceDouble::reset() {
    {
        std::lock_guard lock(mu_);
        behaviour_ = Behaviour{};
        accounts_ = {{options_.accountEmail, options_.accountPassword}};
        sessions_.clear();
        hosts_.clear();
        requests_ = nlohmann::json::array();
    }
    // Called after the block because release() locks mu_ itself and the mutex is not recursive.
    // Held requests wake only once the state is cleared.
    release();
}

void ServiceDouble::handleApi(http::Request& r, http::ResponseWriter& w) {
    logged("api", r, w, [&](http::ResponseWriter& writer) {
        // Control calls are not recorded, so a test reading the request list does not find its own
        // calls in it.
        if (r.path.starts_with("/_control/")) {
            control(r, writer);
        } else if (r.path == "/speedtest/upload") {
            // Uploads are measured, not kept: the body is drained however long it is.
            speedUpload(r, writer);
        } else {
            const std::string body = r.readBody().value_or(std::string());
            // Recorded before routing, so a request that is being held or ends up refused is
            // already in the list. A body that could not be read is recorded as empty.
            record(r, body, body.size());
            route(r, body, writer);
        }
    });
}

void ServiceDouble::handleSite(http::Request& r, http::ResponseWriter& w) {
    logged("site", r, w, [&](http::ResponseWriter& writer) { sitePage(r, writer); });
}

void ServiceDouble::logged(const char* where, const http::Request& r, http::ResponseWriter& w,
                           const std::function<void(http::ResponseWriter&)>& serve) {
    // A steady clock, so that setting the system time cannot distort the duration. Time spent in a
    // hold is included.
    const auto started = std::chrono::steady_clock::now();
    StatusWriter writer(w);
    serve(writer);
    if (!options_.logRequests)
        return;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    const std::string target = r.rawQuery.empty() ? r.path : r.path + "?" + r.rawQuery;
    // One call per line, so that lines of concurrent requests never mix.
    std::fprintf(stderr, "[service-double] %s %s %s -> %d (%lld ms)\n", where, r.method.c_str(),
                 target.c_str(), writer.status(), static_cast<long long>(ms.count()));
}

// Header names are lowercased so that tests can look them up however the client spelled them; if
// two fields end up with the same name, the later one stays. The entry is built before locking,
// which keeps the guarded part to the append.
void ServiceDouble::record(const http::Request& r, const std::string& body,
                           std::uint64_t bodyBytes) {
    nlohmann::json headers = nlohmann::json::object();
    for (const auto& [name, value] : r.headers.fields())
        headers[lowercase(name)] = value;
    nlohmann::json entry = {{"time", rfc3339(Clock::now())},
                            {"method", r.method},
                            {"path", r.path},
                            {"query", r.rawQuery},
                            {"headers", std::move(headers)},
                            {"body", body},
                            {"body_bytes", bodyBytes}};
    std::lock_guard lock(mu_);
    requests_.push_back(std::move(entry));
}

// The exact "/hosts/register" match must come before the "/hosts/" prefix, or registrations would
// land in hostCall. That prefix is tested without a method because hostCall checks the method
// itself; a GET of "/hosts/register" goes there and gets 404.
void ServiceDouble::route(http::Request& r, const std::string& body, http::ResponseWriter& w) {
    const std::string& path = r.path;
    const bool get = r.method == "GET";
    const bool post = r.method == "POST";
    if (post && path == "/auth/login") {
        login(body, w);
    } else if (post && path == "/auth/register") {
        signUp(body, w);
    } else if (post && path == "/hosts/register") {
        registerHost(r, body, w);
    } else if (path.starts_with("/hosts/")) {
        hostCall(r, w);
    } else if (get && path.starts_with("/download/")) {
        download(path.substr(std::string_view("/download/").size()), w);
    } else if (get && path == "/speedtest/download") {
        speedDownload(r, w);
    } else {
        writeJson(w, 404, {{"error", "not found"}});
    }
}

}  // namespace quelvar::service_double
