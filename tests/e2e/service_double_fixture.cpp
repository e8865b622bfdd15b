#include "e2e/service_double_fixture.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

namespace quelvar::e2e {
namespace fs = std::filesystem;

namespace {

const std::string kServiceDouble = QUELVAR_E2E_SERVICE_DOUBLE;
const std::string kSignScript = QUELVAR_E2E_SIGN_SCRIPT;

// The last `count` lines of a text.
std::string tail(const std::string& text, std::size_t count) {
    // The deque never keeps more than `count` lines after a pass, so a long log costs no more than
    // its tail. With count 2, "a\nb\nc" ends as "b\nc\n": the last line gains a newline even if
    // the text had none.
    std::deque<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
        if (lines.size() > count)
            lines.pop_front();
    }
    std::string out;
    for (const auto& line : lines)
        out += line + "\n";
    return out;
}

// A connect succeeds only while some socket is listening, so connections left in TIME_WAIT do not
// count here. SetUp waits for those in a separate step.
bool somethingListens(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool listens = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return listens;
}

// Whether `raw` holds one whole answer (Content-Length, chunked, or no body).
bool wholeAnswer(const std::string& raw) {
    const auto headEnd = raw.find("\r\n\r\n");
    if (headEnd == std::string::npos)
        return false;
    const test::HttpAnswer answer = test::parseAnswer(raw);
    // These two statuses carry no body by definition, so the end of the headers is the end of the
    // answer.
    if (answer.status == 204 || answer.status == 304)
        return true;
    const std::string body = raw.substr(headEnd + 4);
    if (const auto length = answer.header("Content-Length")) {
        // The length counts body bytes only: with "Content-Length: 5" the answer is whole once
        // five bytes follow the blank line.
        return body.size() >= std::stoul(*length);
    }
    // Without a length, the zero-size chunk ends the body, as in "5\r\nhello\r\n0\r\n\r\n". A body
    // with neither framing does not match here, so control() then reads on until the peer closes
    // or its deadline passes.
    return body.ends_with("0\r\n\r\n");
}

std::string jsonBody(const nlohmann::json& value) {
    return value.dump();
}

}  // namespace

// Text that is not JSON, including the empty text of a run without a failure line, gives a
// discarded value instead of an exception. Callers can tell it apart with is_discarded().
nlohmann::json Progress::failure() const {
    const std::string text = failureText();
    return nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
}

std::string Progress::failureText() const {
    for (const auto& line : lines) {
        // Only a prefix at position 0 counts, and the first such line wins. The prefix is 7
        // characters long, so `FAILED:{"a":1}` returns `{"a":1}`.
        if (line.rfind("FAILED:", 0) == 0)
            return line.substr(7);
    }
    return {};
}

void ServiceDoubleSandbox::SetUp() {
    // Checked before anything else runs: an old double or another program on the port would
    // answer in place of this test's double.
    if (somethingListens(kServicePort)) {
        GTEST_FAIL()
            << "port 127.0.0.1:" << kServicePort
            << " is taken; the service double needs it (the Windows build calls " << kApiBase
            << "). Run the tests in a network namespace of their own:\n"
               "  unshare -n sh -c 'ip link set lo up && ctest -L e2e --output-on-failure'";
    }
    // The double's listener does not reuse addresses, so connections that an earlier test's
    // double closed first keep the port for the kernel's TIME_WAIT (60 s) in this namespace.
    const auto bindDeadline = std::chrono::steady_clock::now() + 70s;
    if (!loopbackPortFree(kServicePort)) {
        std::cerr << "[e2e] waiting for 127.0.0.1:" << kServicePort
                  << " to leave TIME_WAIT (an earlier double closed connections first)\n";
    }
    while (!loopbackPortFree(kServicePort)) {
        // The limit outlasts the 60 s of TIME_WAIT by 10 s, so leftovers of an earlier test should
        // have expired before this fails.
        if (std::chrono::steady_clock::now() > bindDeadline) {
            GTEST_FAIL() << "port 127.0.0.1:" << kServicePort << " stayed unusable for 70 s";
        }
        std::this_thread::sleep_for(250ms);
    }
    ASSERT_EQ(kApiBase, "http://127.0.0.1:" + std::to_string(kServicePort))
        << "the Windows build must be configured with -DQUELVAR_API_BASE=http://127.0.0.1:"
        << kServicePort;
    WineSandbox::SetUp();
    // A fatal assertion returns only from the function it stands in, so the base class's failure
    // has to be checked here or the setup would carry on without a working sandbox.
    if (HasFatalFailure())
        return;

    std::string pattern = (fs::temp_directory_path() / "quelvar-e2e-double-XXXXXX").string();
    // mkdtemp replaces the X characters inside `pattern` itself, which is why the string is not
    // const and is copied to dir_ only afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
    dir_ = pattern;
    downloads_ = dir_ + "/downloads";
    const std::string& downloads = downloads_;

    {
        HostProcess sign({"bash", kSignScript, downloads, kWindowsBuild}, {}, "/",
                         dir_ + "/sign.out", dir_ + "/sign.err");
        // An empty result and a non-zero exit code both count as failure. The double starts only
        // after this step has ended, because it serves the folder the script fills.
        const auto code = sign.waitExit(120s);
        ASSERT_TRUE(code && *code == 0) << "signing the test agents failed:\n"
                                        << slurp(dir_ + "/sign.out") << slurp(dir_ + "/sign.err")
                                        << slurp(downloads + "/keys/sign.log");
    }

    // The site serves the wizard page at the origin the program opens the browser on.
    const std::string sitePort = kSiteOrigin.substr(kSiteOrigin.rfind(':') + 1);
    double_ = HostProcess({kServiceDouble, "--api-port", std::to_string(kServicePort),
                           "--site-port", sitePort, "--downloads", downloads},
                          {}, "/", dir_ + "/double.out", dir_ + "/double.err");
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // The newline is part of the search, so a half-written line does not count as ready. Checking
    // that the process still runs reports an early exit at once, with its error output, instead of
    // after 10 s.
    while (slurp(double_.outFile()).find("ready\n") == std::string::npos) {
        ASSERT_TRUE(double_.running()) << "the service double ended at start:\n"
                                       << slurp(double_.errFile());
        ASSERT_LT(std::chrono::steady_clock::now(), deadline)
            << "the service double did not get ready:\n"
            << slurp(double_.errFile());
        std::this_thread::sleep_for(20ms);
    }

    // The stand-in PowerShell takes the place of the system's (Wine's does nothing).
    replaceSystemTool(kWindowsBuild + "/tests/standins/powershell.exe", "powershell");
}

void ServiceDoubleSandbox::TearDown() {
    WineSandbox::TearDown();  // ends every Wine process first: no agent beats any more
    double_.kill();
    // Still empty when SetUp stopped before making the folder; there is then nothing to report or
    // remove.
    if (dir_.empty())
        return;
    if (HasFailure()) {
        std::cerr << "[e2e] service double (last requests):\n"
                  << tail(slurp(dir_ + "/double.err"), 60) << "[e2e] double folder: " << dir_
                  << "\n";
        // The folder outlives the test only if the test failed and this variable is set to a
        // non-empty value.
        const char* keep = std::getenv("QUELVAR_E2E_KEEP");
        if (keep != nullptr && *keep != '\0')
            return;
    }
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the teardown.
    fs::remove_all(dir_, ec);
}

nlohmann::json ServiceDoubleSandbox::control(const std::string& method, const std::string& path,
                                             const std::string& body) {
    return service(method, path, body, {});
}

nlohmann::json ServiceDoubleSandbox::service(const std::string& method, const std::string& path,
                                             const std::string& body,
                                             const std::vector<std::string>& headers) {
    // A kept-alive connection that this side closes once the answer is whole: the TIME_WAIT
    // then stays with the test's own port, not with the double's (see SetUp).
    std::string head;
    for (const std::string& header : headers)
        head += header + "\r\n";
    const std::string request =
        method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
        head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    const auto started = std::chrono::steady_clock::now();
    test::StreamClient client(kServicePort, request);
    const auto deadline = started + 10s;
    bool closed = false;
    while (!wholeAnswer(client.received()) && std::chrono::steady_clock::now() < deadline) {
        if ((closed = client.waitForClose(50ms)))
            break;
    }
    client.close();
    const test::HttpAnswer answer = test::parseAnswer(client.received());
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    EXPECT_GE(answer.status, 200) << method << " " << path << " (" << took.count() << " ms, "
                                  << (closed ? "closed" : "still open")
                                  << (client.error().empty() ? "" : ", " + client.error())
                                  << "): " << answer.raw;
    EXPECT_LT(answer.status, 300) << method << " " << path << ": " << answer.raw;
    if (answer.body.empty())
        return nullptr;
    return nlohmann::json::parse(answer.body, nullptr, /*allow_exceptions=*/false);
}

void ServiceDoubleSandbox::setBehaviour(const nlohmann::json& behaviour) {
    control("POST", "/_control/behaviour", jsonBody(behaviour));
}

nlohmann::json ServiceDoubleSandbox::hosts() {
    return control("GET", "/_control/hosts");
}

nlohmann::json ServiceDoubleSandbox::requests() {
    return control("GET", "/_control/requests");
}

std::optional<WizardLink> ServiceDoubleSandbox::startWizard(std::size_t nth) {
    startSetup();
    const auto call = waitForBrowserCall(nth);
    // A browser call is expected to hold exactly two items, with the address second.
    if (!call || call->size() != 2) {
        ADD_FAILURE() << "the program did not open its wizard page; output:\n" << setupOutput();
        return std::nullopt;
    }
    const auto link = parseWizardURL((*call)[1]);
    if (!link)
        ADD_FAILURE() << "not a wizard page address: " << (*call)[1];
    return link;
}

test::HttpAnswer ServiceDoubleSandbox::call(const WizardLink& link, const std::string& method,
                                            const std::string& path, const std::string& body) {
    return test::request(link.port, method, path,
                         {"X-Setup-Token: " + link.token, "Content-Type: application/json"}, body);
}

// The assertions here end only this function, so a test that must not go on after a failed step
// has to check HasFatalFailure() itself. The choices are posted in the order listed, after the
// login.
void ServiceDoubleSandbox::loginAndChoose(const WizardLink& link) {
    const test::HttpAnswer login =
        call(link, "POST", "/api/login",
             jsonBody({{"email", kAccountEmail}, {"password", kAccountPassword}}));
    ASSERT_EQ(login.status, 200) << login.raw;
    ASSERT_NE(login.body.find("\"access_token\""), std::string::npos) << login.body;
    for (const auto& [path, body] : std::vector<std::pair<std::string, nlohmann::json>>{
             {"/api/set-name", {{"name", "estacao-teste"}}},
             {"/api/set-mode", {{"mode", "dedicado"}}},
             {"/api/set-drive", {{"drive", "C"}, {"bytes", 75000000000}}}}) {
        const test::HttpAnswer answer = call(link, "POST", path, jsonBody(body));
        ASSERT_EQ(answer.status, 200) << path << ": " << answer.raw;
    }
}

Progress ServiceDoubleSandbox::stream(const WizardLink& link, const std::string& path,
                                      std::chrono::milliseconds limit) {
    const std::string request =
        "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(link.port) +
        "\r\nConnection: close\r\nX-Setup-Token: " + link.token + "\r\nContent-Length: 0\r\n\r\n";
    test::StreamClient client(link.port, request);
    Progress progress;
    // "Connection: close" makes the end of the stream visible as a closed connection. If the limit
    // passes first, `ended` is false and the lines received so far are still parsed.
    progress.ended = client.waitForClose(limit);
    progress.raw = client.received();
    const test::HttpAnswer answer = test::parseAnswer(progress.raw);
    EXPECT_EQ(answer.status, 200) << progress.raw;
    EXPECT_EQ(answer.header("Content-Type"), "text/event-stream");
    // Events are "data: <line>\n\n"; nothing else may appear between them.
    const std::string& body = answer.body;
    std::size_t at = 0;
    while (at < body.size()) {
        // For "data: a\n\ndata: b\n\n" the first separator is at 7, the event is "data: a", the
        // stored line is "a" and the next search starts at 9. An event without its separator, as
        // in a stream cut short, is reported and not stored.
        const std::size_t end = body.find("\n\n", at);
        const std::string event = body.substr(at, end == std::string::npos ? end : end - at);
        if (event.rfind("data: ", 0) != 0 || end == std::string::npos) {
            ADD_FAILURE() << "not a whole event at byte " << at << ": '" << event << "'";
            break;
        }
        progress.lines.push_back(event.substr(6));
        at = end + 2;
    }
    return progress;
}

std::string ServiceDoubleSandbox::machineGuid() {
    // "/reg:64" selects the 64-bit registry view, so the answer does not depend on whether the
    // querying tool is a 32-bit program.
    const CommandResult r = runWindows({"reg", "query", R"(HKLM\SOFTWARE\Microsoft\Cryptography)",
                                        "/v", "MachineGuid", "/reg:64"});
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string name, type, value;
        // The wanted row has three fields: name, type and value. Blank lines fail the extraction,
        // and other rows fail the name check.
        if (fields >> name >> type >> value && name == "MachineGuid") {
            while (!value.empty() && (value.back() == '\r' || value.back() == ' '))
                value.pop_back();
            return value;
        }
    }
    ADD_FAILURE() << "no MachineGuid in the prefix: " << r.out << r.err;
    return {};
}

CommandResult ServiceDoubleSandbox::regQuery(const std::string& key) {
    return runWindows({"reg", "query", key, "/reg:64"});
}

}  // namespace quelvar::e2e
