// The agent programs' downloads and the link test.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "service_double.hpp"

namespace quelvar::service_double {

namespace {

// The pace of one download of the link test. Over loopback the bytes would come as fast as the
// client can read them, and a Windows program under Wine reading four streams at that speed takes
// every core of the machine for the test's seconds, from the other tests running beside it. The
// program's four streams at this pace make 100 Mbit/s, a link the service's hosts really have.
constexpr double kLinkTestBytesPerSecond = 25e6 / 8;

}  // namespace

// Answers the program downloads and both directions of the link test. A download picks its file
// from the shared switches under mu_, then reads and sends it with the lock released, so a slow
// transfer does not stall other requests. The link test needs no files: one side generates filler
// bytes, the other discards what it receives and records the amount.
void ServiceDouble::download(const std::string& program, http::ResponseWriter& w) {
    std::string variant;
    {
        std::unique_lock lock(mu_);
        const auto found = behaviour_.download.find(program);
        if (found == behaviour_.download.end()) {
            writeJson(w, 404, {{"error", "not found"}});
            return;
        }
        if (found->second == "hold") {
            found->second = "ok";
            hold(lock);
        }
        // Read after the wait, since the test may have changed the switch meanwhile. If it says
        // "hold" again, that is meant for the next request, and this one is served as "ok".
        variant = found->second == "hold" ? "ok" : found->second;
    }
    if (variant == "missing" || options_.downloadsDir.empty()) {
        writeJson(w, 404, {{"error", "Arquivo nao encontrado"}});
        return;
    }
    const std::string name = variant == "ok" ? program + ".exe" : program + "-" + variant + ".exe";
    std::ifstream file(options_.downloadsDir + "/" + name, std::ios::binary);
    if (!file) {
        writeJson(w, 404, {{"error", "Arquivo nao encontrado: " + name}});
        return;
    }
    std::ostringstream content;
    content << file.rdbuf();
    w.header().set("Content-Type", "application/octet-stream");
    w.writeHeader(200);
    w.write(content.view());
}

void ServiceDouble::speedDownload(const http::Request& r, http::ResponseWriter& w) {
    const std::string text = http::queryValue(r.rawQuery, "mb");
    long long mb = 100;
    if (!text.empty()) {
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), mb);
        if (ec != std::errc() || end != text.data() + text.size() || mb < 0 || mb > 1000) {
            writeJson(w, 400, {{"error", "mb invalido"}});
            return;
        }
    }
    w.header().set("Content-Type", "application/octet-stream");
    w.writeHeader(200);
    const std::string piece(64 * 1024, 'x');
    // Streamed piece by piece, each once the pace allows it; a client that has gone away ends it.
    const auto started = std::chrono::steady_clock::now();
    long long sent = 0;
    for (long long left = mb * 1'000'000; left > 0;) {
        const auto n = static_cast<std::size_t>(std::min<long long>(left, 64 * 1024));
        if (!w.write(std::string_view(piece).substr(0, n)))
            break;
        w.flush();
        left -= static_cast<long long>(n);
        sent += static_cast<long long>(n);
        std::this_thread::sleep_until(
            started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                          std::chrono::duration<double>(static_cast<double>(sent) /
                                                        kLinkTestBytesPerSecond)));
    }
}

void ServiceDouble::speedUpload(http::Request& r, http::ResponseWriter& w) {
    const auto drained = r.discardBody();
    // Recorded before the failure check, so a broken upload shows in the log too, with a size of
    // 0.
    record(r, std::string(), drained.value_or(0));
    if (!drained) {
        writeJson(w, 400, {{"error", drained.error().text()}});
        return;
    }
    writeJson(w, 200, nlohmann::json::object());
}

}  // namespace quelvar::service_double
