// Reading the host's view at the service and waiting for a newer heartbeat.
#include "setup/service/connection.hpp"

#include <chrono>
#include <thread>

#include "base/json_reader.hpp"
#include "setup/agent/status.hpp"
#include "setup/client/call.hpp"
#include "setup/layout/layout.hpp"
#include "setup/layout/setup_log.hpp"

namespace quelvar {

namespace {

// The host id becomes one path segment: whatever it holds, it cannot reach another path.
std::string escapePathSegment(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        // Where char is signed, a byte such as 0xC3 would be negative, and the shift below would
        // index kHex out of range.
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
            c == '-' || c == '_' || c == '.' || c == '~') {
            // The comparison is with the whole text, not the neighbouring characters: ".." becomes
            // "%2E%2E", while the dot in "a.b" stays as it is.
            if (c == '.' && (text == "." || text == "..")) {
                out += "%2E";
            } else {
                out += c;
            }
        } else {
            // The high four bits give the first digit and the low four the second: "/" is 0x2F, so
            // it becomes "%2F". A multi-byte UTF-8 character is escaped byte by byte.
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 0xF];
        }
    }
    return out;
}

}  // namespace

Result<hostSnapshot> fetchHostInfo(const std::string& hostID, const std::string& hostToken) {
    // Each read makes its own client, so the short timeout here does not touch the shared one that
    // the account calls use.
    platform::HttpClient client({.timeout = std::chrono::seconds(8)});
    hostSnapshot snapshot;
    const json::Field fields[] = {{"status", json::into(snapshot.Status)},
                                  {"last_heartbeat", json::into(snapshot.LastHeartbeat)},
                                  {"public_ip", json::into(snapshot.PublicIP)}};
    if (auto read =
            fetchJson(client,
                      {.url = layout().apiBase + "/hosts/" + escapePathSegment(hostID) + "/info",
                       .headers = {{"X-Host-Token", hostToken}}},
                      fields);
        !read) {
        return fail(read.error());
    }
    return snapshot;
}

Verification waitForConnection(const std::string& hostID, const std::string& hostToken,
                               const std::optional<hostSnapshot>& baseline) {
    const Layout& settings = layout();
    // Without a baseline both values are empty, so the first heartbeat or public address the
    // service reports is enough to confirm.
    const std::string baseHB = baseline ? baseline->LastHeartbeat : std::string();
    const std::string basePublicIP = baseline ? baseline->PublicIP : std::string();
    setupLogf(
        "[conexao] aguardando confirmacao do servidor (baseline: last_heartbeat=%q public_ip=%q, "
        "timeout %s)",
        baseHB, basePublicIP, settings.connectTimeout);

    // The steady clock keeps a change of the system time during the wait from stretching or
    // cutting it.
    const auto deadline = std::chrono::steady_clock::now() + settings.connectTimeout;
    bool localOK = false;
    // Stays as the reported state only if no cycle runs, as with a timeout of zero; every
    // unconfirmed cycle overwrites it.
    std::string lastErr = "sem resposta do servidor";
    // The deadline is looked at only at the top of a cycle; a cycle that has begun runs to its
    // end, its pause included.
    while (std::chrono::steady_clock::now() < deadline) {
        // Once true it stays true, even if the agent's socket drops later. It never confirms by
        // itself: it only chooses the reason given after the timeout.
        if (const auto local = localDashboard(); local && local->WSConnected)
            localOK = true;
        const auto snapshot = fetchHostInfo(hostID, hostToken);
        if (!snapshot) {
            // A failed read does not end the wait; the next cycle tries again, and only the latest
            // error reaches the final detail.
            lastErr = "erro ao consultar o servidor: " + snapshot.error().text();
        } else if (!snapshot->LastHeartbeat.empty() && snapshot->LastHeartbeat != baseHB) {
            // The test is for a different text, not a later time: if the baseline held "A",
            // another "A" keeps waiting and "B" confirms.
            setupLogf("[conexao] CONFIRMADA: heartbeat novo no servidor (last_heartbeat=%s)",
                      snapshot->LastHeartbeat);
            return {.ok = true};
        } else if (basePublicIP.empty() && !snapshot->PublicIP.empty()) {
            // Reached when the heartbeat is empty or unchanged. It needs a baseline without an
            // address: one that changed from one value to another does not count.
            setupLogf("[conexao] CONFIRMADA: servidor registrou o handshake (public_ip=%s)",
                      snapshot->PublicIP);
            return {.ok = true};
        } else {
            lastErr = sprintf("servidor ainda sem sinal do agente (status=%s, last_heartbeat=%q)",
                              snapshot->Status, snapshot->LastHeartbeat);
        }
        // The pause follows failed reads too, so a service that refuses at once is not asked again
        // in a tight loop.
        std::this_thread::sleep_for(settings.connectPollEvery);
    }
    const std::string detail = sprintf("timeout de %s; ws local=%v; ultimo estado: %s",
                                       settings.connectTimeout, localOK, lastErr);
    // If the local socket was ever seen connected, the reason points at the network's
    // confirmation; otherwise it says that the machine did not connect. The timeout and last state
    // go separately into the detail.
    const std::string reason = localOK ? "O agente conectou, mas a rede nao confirmou a tempo"
                                       : "A maquina nao conectou a rede Quelvar";
    setupLogf("[conexao] FALHOU: %s | %s", reason, detail);
    return {.ok = false, .reason = reason, .detail = detail};
}

}  // namespace quelvar
