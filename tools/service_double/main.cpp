// quelvar_service_double: the service for end-to-end tests, on loopback.
//   --api-port N          the service API and /_control/ (default 7480)
//   --site-port N         the site with the wizard page (default 7481; 0: none)
//   --downloads DIR       agent.exe, watchdog.exe, tray.exe and their variants (NAME-V.exe)
//   --account E:P         the account that exists at start (default ana@example.com:senha-de-teste)
// Prints "ready" on standard output once every port listens; logs each request on standard
// error; ends on SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <thread>

#include "http/listener.hpp"
#include "platform/program.hpp"
#include "service_double.hpp"

using namespace quelvar;

int main(int argc, char** argv) {
    auto options = service_double::parseOptions(platform::commandLineArguments(argc, argv));
    if (!options) {
        std::fprintf(stderr, "%s\n%s", options.error().text().c_str(), service_double::kUsage);
        return 2;
    }

    // The signals that end the double are taken by sigwait below, never by a serving thread.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    service_double::ServiceDouble service(*options);
    http::Listener api([&](http::Request& r, http::ResponseWriter& w) { service.handleApi(r, w); });
    http::Listener site(
        [&](http::Request& r, http::ResponseWriter& w) { service.handleSite(r, w); });
    if (auto bound =
            api.bind(options->apiPort, "127.0.0.1", quelvar::http::Listener::Lingering::kTake);
        !bound) {
        std::fprintf(stderr, "service double: %s\n", bound.error().text().c_str());
        return 1;
    }
    if (options->sitePort != 0) {
        if (auto bound = site.bind(options->sitePort, "127.0.0.1",
                                   quelvar::http::Listener::Lingering::kTake);
            !bound) {
            std::fprintf(stderr, "service double: %s\n", bound.error().text().c_str());
            return 1;
        }
    }
    std::thread apiThread([&] { api.serve(); });
    std::thread siteThread([&] { site.serve(); });  // returns at once without a bound port

    std::printf("ready\n");
    std::fflush(stdout);

    int signal = 0;
    sigwait(&stopSignals, &signal);
    std::fprintf(stderr, "[service-double] stopping (signal %d)\n", signal);
    api.shutdown(std::chrono::seconds(2));
    site.shutdown(std::chrono::seconds(2));
    apiThread.join();
    siteThread.join();
    return 0;
}
