// The wizard's local API natively, for the latency benchmark (scripts/bench-http):
//   quelvar_api_bench --port P --token T --dir D
// serves the real route table on 127.0.0.1:P with the token T, its log and configuration file in
// D, and prints "ready" once it listens. It runs until it is killed.
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "setup/footprint/config.hpp"
#include "setup/layout/layout.hpp"
#include "setup/wizard/server.hpp"

int main(int argc, char** argv) {
    int port = 0;
    std::string token;
    std::string dir;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--port") == 0)
            port = std::stoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--token") == 0)
            token = argv[i + 1];
        else if (std::strcmp(argv[i], "--dir") == 0)
            dir = argv[i + 1];
    }
    if (port == 0 || token.empty() || dir.empty()) {
        std::fprintf(stderr, "usage: quelvar_api_bench --port P --token T --dir D\n");
        return 2;
    }
    quelvar::Layout& settings = quelvar::layout();
    settings.wizardPortFirst = settings.wizardPortLast = port;
    settings.setupLogPath = dir + "/setup.log";
    settings.configFile = dir + "/config.json";
    quelvar::State state;
    quelvar::Server server(state, token);
    std::thread serving([&server] { server.Start(); });
    if (server.waitUntilBound() != port)
        return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    serving.join();
    return 0;
}
