#include "platform/windows/write_whole.hpp"

#include <algorithm>

#include "platform/windows/system_error.hpp"

namespace quelvar::platform::windows {

Status writeAllAndFlush(HANDLE file, std::string_view bytes, const std::string& what) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const DWORD chunk =
            static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1u << 30));
        DWORD n = 0;
        if (!WriteFile(file, bytes.data() + written, chunk, &n, nullptr))
            return fail(lastError("write " + what));
        written += n;
    }
    if (!FlushFileBuffers(file))
        return fail(lastError("flush " + what));
    return {};
}

}  // namespace quelvar::platform::windows
