// The parallel upload and download streams of the speed test, and the arithmetic of their result.
#include "setup/service/speed_test.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "platform/http_client.hpp"
#include "setup/layout/layout.hpp"

namespace quelvar {
namespace {

using Clock = std::chrono::steady_clock;

// What the workers of one measurement share. The measuring task owns it and outlives them.
struct Measurement {
    std::atomic<std::int64_t> total{0};
    std::atomic<std::int32_t> counting{0};
    std::atomic<bool> stop{false};
};

// The workers of one measurement; however the measuring task leaves, they are stopped and gone
// before their shared values are.
class Workers {
  public:
    explicit Workers(Measurement& m) : m_(m) {}
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;
    ~Workers() { stopAndJoin(); }
    void start(std::function<void()> work) { threads_.emplace_back(std::move(work)); }
    void stopAndJoin() {
        m_.stop.store(true);
        for (auto& t : threads_) {
            if (t.joinable())
                t.join();
        }
    }

  private:
    Measurement& m_;
    std::vector<std::thread> threads_;
};

void downloadWorker(Measurement& m, platform::HttpClient& client) {
    const std::string url = layout().apiBase + "/speedtest/download?mb=100";
    while (!m.stop.load()) {
        bool answered = false;
        const auto sent = client.send(
            {.url = url},
            {.onStatus =
                 [&](int) { return answered = true; },  // every byte counts, whatever the status
             .onBody =
                 [&](std::string_view piece) {
                     if (m.counting.load() == 1)
                         m.total.fetch_add(static_cast<std::int64_t>(piece.size()));
                     return !m.stop.load();
                 }});
        if (!sent && !answered)
            return;  // no answer: this worker ends, without retry
    }
}

void uploadWorker(Measurement& m, platform::HttpClient& client) {
    const std::string url = layout().apiBase + "/speedtest/upload";
    while (!m.stop.load()) {
        countingReader reader(m.counting, m.total, m.stop);
        bool answered = false;
        const auto sent = client.send(
            {.method = "POST",
             .url = url,
             .headers = {{"Content-Type", "application/octet-stream"}},
             .bodySource = [&](std::span<char> p) { return reader.Read(p); }},
            {.onStatus = [&](int) { return answered = true; }});  // the answer is read and dropped
        if (!sent && !answered)
            return;
    }
}

double measure(int streams, Duration dur, Duration warmup,
               void (*worker)(Measurement&, platform::HttpClient&)) {
    Measurement m;
    platform::HttpClient client({.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(
                                     dur + std::chrono::seconds(15))});
    double elapsed = 0;
    {
        Workers workers(m);
        for (int i = 0; i < streams; ++i)
            workers.start([&m, &client, worker] { worker(m, client); });
        std::this_thread::sleep_for(warmup);
        m.counting.store(1);
        const auto start = Clock::now();
        std::this_thread::sleep_for(dur - warmup);
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        m.counting.store(0);
        workers.stopAndJoin();  // every worker is gone before the total is read
    }
    return toMbps(m.total.load(), elapsed);
}

}  // namespace

double toMbps(std::int64_t bytes, double seconds) {
    if (seconds <= 0)
        return 0;
    return static_cast<double>(bytes) * 8 / seconds / 1e6;
}

countingReader::countingReader(const std::atomic<std::int32_t>& c, std::atomic<std::int64_t>& t,
                               const std::atomic<bool>& s)
    : counting(c), total(t), stop(s), chunk(kSpeedChunkBytes, '\0') {}

std::size_t countingReader::Read(std::span<char> p) {
    if (stop.load())
        return 0;
    const std::size_t n = std::min(chunk.size(), p.size());
    std::memcpy(p.data(), chunk.data(), n);
    if (counting.load() == 1)
        total.fetch_add(static_cast<std::int64_t>(n));
    return n;
}

double measureDownload(int streams, Duration dur, Duration warmup) {
    return measure(streams, dur, warmup, downloadWorker);
}

double measureUpload(int streams, Duration dur, Duration warmup) {
    return measure(streams, dur, warmup, uploadWorker);
}

std::pair<double, double> runSpeedTest() {
    const Layout& settings = layout();
    double downMbps = 0;
    double upMbps = 0;
    try {
        downMbps = measureDownload(settings.speedTestStreams, settings.speedTestDuration,
                                   settings.speedTestWarmup);
        upMbps = measureUpload(settings.speedTestStreams, settings.speedTestDuration,
                               settings.speedTestWarmup);
    } catch (...) {
        // A fault here (no thread or memory to be had) ends the test with what was measured.
    }
    return {upMbps, downMbps};
}

}  // namespace quelvar
