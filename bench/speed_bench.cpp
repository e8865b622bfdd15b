// Measures the program's link speed test against a local speed-test server, for the record:
//   quelvar_speed_bench serve --port P            the service's two speed-test endpoints
//   quelvar_speed_bench client --api-base URL     one download and one upload measurement,
//                                                 with the CPU time the client used
// scripts/bench-speed runs both on loopback and on links shaped with tc beside iperf3.
#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "http/listener.hpp"
#include "setup/layout/layout.hpp"
#include "setup/service/speed_test.hpp"

namespace {

using namespace std::chrono_literals;

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

int serve(int port) {
    quelvar::http::Listener listener(
        [](quelvar::http::Request& r, quelvar::http::ResponseWriter& w) {
            if (r.path == "/speedtest/download") {
                const std::string piece(64 * 1024, 'x');
                for (int i = 0; i < 1526 && w.write(piece); ++i)
                    w.flush();  // 100 MB at most
            } else if (r.path == "/speedtest/upload") {
                (void)r.discardBody();
                w.write("{}");
            } else {
                w.writeHeader(404);
            }
        });
    if (!listener.bind(port, "0.0.0.0")) {
        std::fprintf(stderr, "cannot listen on %d\n", port);
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    listener.serve();
    return 0;
}

int client(const std::string& apiBase) {
    quelvar::layout().apiBase = apiBase;
    for (const bool download : {true, false}) {
        const double cpuBefore = cpuSeconds();
        const auto started = std::chrono::steady_clock::now();
        const double mbps =
            download ? quelvar::measureDownload(4, 5s, 1s) : quelvar::measureUpload(4, 5s, 1s);
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const double cpu = cpuSeconds() - cpuBefore;
        std::printf("%s %.1f Mbit/s, client CPU %.2f s over %.2f s (%.0f%% of one core)\n",
                    download ? "download" : "upload", mbps, cpu, wall, 100 * cpu / wall);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "serve") == 0)
        return serve(std::atoi(argv[3]));
    if (argc == 4 && std::strcmp(argv[1], "client") == 0)
        return client(argv[3]);
    std::fprintf(stderr, "usage: %s serve --port P | client --api-base URL\n", argv[0]);
    return 2;
}
