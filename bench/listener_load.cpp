// What the wizard's listener costs under many connections (scripts/bench-listener), measured from
// outside against a running server:
//   quelvar_listener_load --port P --token T --pid PID [--seconds S] [--soak S]
// Each phase holds its load for S seconds (default 15) while a prober asks /api/state on a new
// connection every 50 ms; the server's threads and resident memory are read from
// /proc/PID/status (a Windows program under Wine is a Linux process too, with its threads).
// Phases: idle; the listener's places held by silent clients, and a thousand of them reconnecting
// as fast as they are closed; slow clients that send a head a
// byte at a time; keep-alive clients asking /health as fast as they are answered; all of them
// together. Then, with --soak, all of them together for that many seconds, sampled every ten, to
// show that nothing grows without bound.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

int gPort = 0;
std::string gToken;

// A connected socket, or -1.
int connectLoopback() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(gPort));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

bool sendAll(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads until `done` says the bytes hold a whole answer, the peer closes, or the time is up.
template <typename Done>
bool readUntil(int fd, std::string& into, Clock::time_point deadline, Done done) {
    char buffer[16384];
    while (!done(into)) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left <= 0ms)
            return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return false;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return done(into);
        into.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

// A whole answer with a Content-Length body.
bool wholeAnswer(const std::string& bytes) {
    const auto end = bytes.find("\r\n\r\n");
    if (end == std::string::npos)
        return false;
    const auto field = bytes.find("Content-Length: ");
    if (field == std::string::npos || field > end)
        return true;
    return bytes.size() >= end + 4 + std::stoul(bytes.substr(field + 16));
}

struct Usage {
    long threads = 0;
    long rssKiB = 0;
};

Usage usageOf(int pid) {
    Usage usage;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Threads:", 0) == 0)
            usage.threads = std::stol(line.substr(8));
        else if (line.rfind("VmRSS:", 0) == 0)
            usage.rssKiB = std::stol(line.substr(6));
    }
    return usage;
}

std::atomic<bool> gStop{false};

// Holds one connection that never sends anything, opening a new one when the server closes it.
void silentClient() {
    while (!gStop) {
        const int fd = connectLoopback();
        if (fd < 0) {
            std::this_thread::sleep_for(50ms);
            continue;
        }
        std::string ignored;
        while (!gStop) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) > 0) {
                char b[512];
                if (::recv(fd, b, sizeof b, 0) <= 0)
                    break;
            }
        }
        ::close(fd);
    }
}

// Sends a request head one byte every 200 ms, opening a new connection when it is closed.
void slowClient() {
    const std::string head = "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(gPort) +
                             "\r\nX-Setup-Token: " + gToken + "\r\n\r\n";
    while (!gStop) {
        const int fd = connectLoopback();
        if (fd < 0) {
            std::this_thread::sleep_for(50ms);
            continue;
        }
        for (std::size_t i = 0; i < head.size() && !gStop; ++i) {
            if (!sendAll(fd, head.substr(i, 1)))
                break;
            std::this_thread::sleep_for(200ms);
        }
        ::close(fd);
    }
}

// Asks /health on one keep-alive connection as fast as it is answered.
void keepAliveClient(std::atomic<long>& answered) {
    const std::string request =
        "GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(gPort) + "\r\n\r\n";
    while (!gStop) {
        const int fd = connectLoopback();
        if (fd < 0) {
            std::this_thread::sleep_for(50ms);
            continue;
        }
        while (!gStop) {
            std::string answer;
            if (!sendAll(fd, request) || !readUntil(fd, answer, Clock::now() + 5s, wholeAnswer))
                break;
            ++answered;
        }
        ::close(fd);
    }
}

// One /api/state on a new connection: its time and the status it got (0: no answer at all).
struct Probe {
    double ms = 0;
    int status = 0;
};

Probe probeOnce() {
    const auto started = Clock::now();
    const int fd = connectLoopback();
    if (fd < 0)
        return {};
    const std::string request =
        "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(gPort) +
        "\r\nX-Setup-Token: " + gToken + "\r\nConnection: close\r\n\r\n";
    std::string answer;
    const bool whole = sendAll(fd, request) && readUntil(fd, answer, started + 10s, wholeAnswer);
    ::close(fd);
    Probe probe;
    probe.ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    if (whole && answer.rfind("HTTP/1.1 ", 0) == 0)
        probe.status = std::atoi(answer.c_str() + 9);
    return probe;
}

struct Load {
    int silent = 0;
    int slow = 0;
    int keepAlive = 0;
};

void runPhase(const char* name, const Load& load, std::chrono::seconds length, int pid) {
    gStop = false;
    std::atomic<long> keepAliveAnswers = 0;
    std::vector<std::thread> clients;
    for (int i = 0; i < load.silent; ++i)
        clients.emplace_back(silentClient);
    for (int i = 0; i < load.slow; ++i)
        clients.emplace_back(slowClient);
    for (int i = 0; i < load.keepAlive; ++i)
        clients.emplace_back(keepAliveClient, std::ref(keepAliveAnswers));

    std::vector<double> times;
    int unanswered = 0;
    int refused = 0;
    Usage most;
    const auto started = Clock::now();
    auto nextSample = started;
    while (Clock::now() - started < length) {
        const Probe probe = probeOnce();
        if (probe.status == 200)
            times.push_back(probe.ms);
        else if (probe.status == 0)
            ++unanswered;
        else
            ++refused;
        if (Clock::now() >= nextSample) {
            const Usage now = usageOf(pid);
            most.threads = std::max(most.threads, now.threads);
            most.rssKiB = std::max(most.rssKiB, now.rssKiB);
            nextSample += 500ms;
        }
        std::this_thread::sleep_for(50ms);
    }
    gStop = true;
    for (auto& client : clients)
        client.join();
    std::sort(times.begin(), times.end());
    const auto at = [&](double q) {
        return times.empty()
                   ? -1.0
                   : times[static_cast<std::size_t>(q * static_cast<double>(times.size() - 1))];
    };
    std::string rate;
    if (load.keepAlive > 0) {
        rate = "  keep-alive " +
               std::to_string(keepAliveAnswers / std::max<long>(1, length.count())) + " req/s";
    }
    std::printf(
        "  %-34s threads %4ld  rss %7.1f MB  /api/state p50 %7.2f ms  p99 %7.2f ms  "
        "(%zu answered, %d refused, %d not)%s\n",
        name, most.threads, static_cast<double>(most.rssKiB) / 1024.0, at(0.5), at(0.99),
        times.size(), refused, unanswered, rate.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    int pid = 0;
    long seconds = 15;
    long soak = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--port")
            gPort = std::stoi(argv[i + 1]);
        else if (flag == "--token")
            gToken = argv[i + 1];
        else if (flag == "--pid")
            pid = std::stoi(argv[i + 1]);
        else if (flag == "--seconds")
            seconds = std::stol(argv[i + 1]);
        else if (flag == "--soak")
            soak = std::stol(argv[i + 1]);
    }
    if (gPort == 0 || gToken.empty() || pid == 0) {
        std::fprintf(stderr,
                     "usage: quelvar_listener_load --port P --token T --pid PID [--seconds S] "
                     "[--soak S]\n");
        return 2;
    }
    // The listener keeps 32 places: the silent and slow clients together hold more than that.
    const Load silent{.silent = 48};
    const Load thousandSilent{.silent = 1000};
    const Load slow{.slow = 48};
    const Load keepAlive{.keepAlive = 8};
    const Load all{.silent = 32, .slow = 32, .keepAlive = 8};
    const std::chrono::seconds length(seconds);
    runPhase("idle", {}, length, pid);
    runPhase("48 silent clients", silent, length, pid);
    // A socket each, over the usual limit of open files.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    runPhase("1000 silent clients", thousandSilent, length, pid);
    runPhase("48 slow clients", slow, length, pid);
    runPhase("8 keep-alive clients", keepAlive, length, pid);
    runPhase("all of them (32 + 32 + 8)", all, length, pid);
    for (long done = 0; done < soak; done += 10) {
        const std::string name = "soak, " + std::to_string(done + 10) + " s";
        runPhase(name.c_str(), all, 10s, pid);
    }
    runPhase("idle again", {}, length, pid);
    return 0;
}
