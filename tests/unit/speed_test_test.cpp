/*
 * Checks the speed measurement from its arithmetic up to full runs against a local service. The
 * byte source is tested alone through the three atomics that steer it, and the full runs check
 * both the rate and the time taken, since a measurement has to last its window and then end
 * promptly.
 */
#include "setup/service/speed_test.hpp"

#include <gtest/gtest.h>

#include "setup/layout/layout.hpp"
#include "support/scoped_override.hpp"
#include "support/speed_service.hpp"

using namespace std::chrono_literals;

namespace quelvar {
namespace {

class SpeedTestTest : public testing::Test {
  protected:
    test::ScopedLayout keptLayout_;
};

TEST(SpeedArithmetic, BitsPerSecondInMillions) {
    // 62500000 bytes are 500000000 bits; over 4 seconds that is 125 million per second.
    EXPECT_DOUBLE_EQ(toMbps(62'500'000, 4.0), 125.0);
    // A zero or negative duration gives 0 instead of a division.
    EXPECT_EQ(toMbps(1000, 0), 0.0);
    EXPECT_EQ(toMbps(1000, -1), 0.0);
}

TEST(CountingReader, CountsOnlyWhileCountingAndEndsAtTheStop) {
    std::atomic<std::int32_t> counting{0};
    std::atomic<std::int64_t> total{0};
    std::atomic<bool> stop{false};
    countingReader reader(counting, total, stop);
    std::vector<char> big(100000, 'x');
    // One read fills at most kSpeedChunkBytes, however large the buffer is. It overwrites the
    // buffer with zeros even while nothing is counted.
    EXPECT_EQ(reader.Read(big), kSpeedChunkBytes);
    EXPECT_EQ(total.load(), 0);
    EXPECT_EQ(big[0], '\0');
    counting = 1;
    std::vector<char> small(1000);
    EXPECT_EQ(reader.Read(small), 1000u);
    EXPECT_EQ(total.load(), 1000);
    // Once stop is set a read returns 0, which ends the stream, and the total stays as it was.
    stop = true;
    EXPECT_EQ(reader.Read(small), 0u);
    EXPECT_EQ(total.load(), 1000);
}

TEST_F(SpeedTestTest, MeasuresBothDirectionsAgainstTheService) {
    test::SpeedService service;
    layout().apiBase = service.url();
    const auto started = std::chrono::steady_clock::now();
    const double down = measureDownload(4, 800ms, 200ms);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GT(down, 1.0);
    EXPECT_GE(took, 800ms);
    EXPECT_LT(took, 5s);  // every worker is stopped and gone soon after the window
#ifndef _WIN32            // Wine's WinHTTP cannot stream an upload
    const double up = measureUpload(4, 800ms, 200ms);
    EXPECT_GT(up, 1.0);
    EXPECT_GT(service.received.load(), 0u);
#endif
}

TEST_F(SpeedTestTest, AnUnreachableServiceGivesZeroAfterTheFullWindow) {
    layout().apiBase = "http://127.0.0.1:" + std::to_string(test::freePortRange(1));
    for (auto measure : {measureDownload, measureUpload}) {
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(measure(4, 500ms, 100ms), 0.0);
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_GE(took, 500ms);
        EXPECT_LT(took, 3s);
    }
}

}  // namespace
}  // namespace quelvar
