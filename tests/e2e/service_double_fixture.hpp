// A Wine sandbox with the service behind it: the native service double listens on the API
// address compiled into the Windows build, serving test agents signed on the spot with the
// build's publisher, and the program finds the stand-in PowerShell that performs its downloads.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "e2e/wine_sandbox.hpp"
#include "support/http_client.hpp"

namespace quelvar::e2e {

inline constexpr int kServicePort = 7480;
inline constexpr const char* kAccountEmail = "ana@example.com";
inline constexpr const char* kAccountPassword = "senha-de-teste";

// What one progress stream delivered.
struct Progress {
    std::vector<std::string> lines;  // the "data: " payloads, in order
    bool ended = false;              // the program closed the stream within the limit
    std::string raw;                 // every byte received, for failure messages

    // The failure report of a "FAILED:{...}" line, parsed; discarded when there is none.
    nlohmann::json failure() const;
    // The report's text exactly as it was sent (after "FAILED:"); empty without one.
    std::string failureText() const;
};

class ServiceDoubleSandbox : public WineSandbox {
  protected:
    void SetUp() override;
    void TearDown() override;

    // ---- the service double ----
    // A request to the double's control surface; the answer's body parsed (null when empty).
    nlohmann::json control(const std::string& method, const std::string& path,
                           const std::string& body = {});
    // A request to the double's API as any client of the service makes it (`headers` are
    // "Name: value" lines), for a test that plays what an earlier run did with the service; the
    // answer's body parsed, as control() gives it.
    nlohmann::json service(const std::string& method, const std::string& path,
                           const std::string& body, const std::vector<std::string>& headers);
    // Switches failure behaviours, e.g. {"download": {"agent": "exits"}}.
    void setBehaviour(const nlohmann::json& behaviour);
    nlohmann::json hosts();
    nlohmann::json requests();

    // ---- the program ----
    // Starts a program instance and waits until it opens its wizard page (the `nth` browser call
    // of this prefix); the page's port and token.
    std::optional<WizardLink> startWizard(std::size_t nth = 1);
    // One call to the wizard's API with the token in its header.
    test::HttpAnswer call(const WizardLink& link, const std::string& method,
                          const std::string& path, const std::string& body = {});
    // Login through the program's relay, then name, mode and drive, as the page does them.
    void loginAndChoose(const WizardLink& link);
    // POSTs to a progress endpoint and reads the stream until the program closes it.
    Progress stream(const WizardLink& link, const std::string& path,
                    std::chrono::milliseconds limit = 150s);

    // The prefix's MachineGuid, as `reg query` shows it.
    std::string machineGuid();
    // A `reg query` in the 64-bit view; its output (empty when the key does not exist).
    CommandResult regQuery(const std::string& key);

    // The host folder the double serves the signed agents from (agent.exe, watchdog.exe...).
    const std::string& downloadsDir() const { return downloads_; }

  private:
    std::string dir_;  // signed agents and the double's output
    std::string downloads_;
    HostProcess double_;
};

}  // namespace quelvar::e2e
