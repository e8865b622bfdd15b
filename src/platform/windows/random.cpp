/*
 * Fills a buffer from the system's random generator in bcrypt.dll, looked up at run time; on
 * failure, part of the buffer may already be filled.
 */
#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

#include <algorithm>
#include <cstdio>

#include "platform/system.hpp"
#include "platform/windows/system_library.hpp"

namespace quelvar::platform {

Status fillRandom(std::span<unsigned char> out) {
    // Looked up on the first call only; a failed lookup is kept too, so later calls fail alike.
    static const Result<decltype(::BCryptGenRandom)*> genRandom =
        windows::systemFunction<decltype(::BCryptGenRandom)>(L"bcrypt.dll", "BCryptGenRandom");
    if (!genRandom)
        return fail("random source unavailable: " + genRandom.error().text());
    while (!out.empty()) {
        // Keeps the length within a ULONG: 600 MiB goes as 256, 256 and 88.
        const std::size_t chunk = std::min<std::size_t>(out.size(), 0x10000000);
        const NTSTATUS status = (*genRandom)(nullptr, out.data(), static_cast<ULONG>(chunk),
                                             BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (status < 0) {
            char text[80];
            std::snprintf(text, sizeof text, "random source unavailable: BCryptGenRandom: 0x%08lX",
                          static_cast<unsigned long>(status));
            return fail(text);
        }
        out = out.subspan(chunk);
    }
    return {};
}

}  // namespace quelvar::platform
