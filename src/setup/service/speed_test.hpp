// The link speed test: four parallel streams per direction against the service, five seconds
// each of which the first is not counted. Speeds in Mbps (bits / 1e6 per second); 0 means that a
// direction was not measured. It never fails and logs nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "base/duration.hpp"

namespace quelvar {

// (upMbps, downMbps): upload first.
std::pair<double, double> runSpeedTest();

double measureDownload(int streams, Duration dur, Duration warmup);
double measureUpload(int streams, Duration dur, Duration warmup);

// The body of one upload request: zero bytes, counted while the measurement counts, until the
// measurement stops.
class countingReader {
  public:
    countingReader(const std::atomic<std::int32_t>& counting, std::atomic<std::int64_t>& total,
                   const std::atomic<bool>& stop);
    // Places up to one chunk; 0 is the end of the body.
    std::size_t Read(std::span<char> p);

  private:
    const std::atomic<std::int32_t>& counting;
    std::atomic<std::int64_t>& total;
    const std::atomic<bool>& stop;
    std::vector<char> chunk;
};

inline constexpr std::size_t kSpeedChunkBytes = 65536;

// Bytes over a measured time as Mbps; 0 for a time of 0 or less.
double toMbps(std::int64_t bytes, double seconds);

}  // namespace quelvar
