// Whole-file replacement: a temporary file beside the target, flushed, then moved over it.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "platform/platform.hpp"
#include "platform/windows/handles.hpp"
#include "platform/windows/no_follow.hpp"
#include "platform/windows/system_error.hpp"
#include "platform/windows/text_conversion.hpp"

namespace quelvar::platform {

using windows::lastError;
using windows::toWide;
using windows::UniqueHandle;

Status writeFileAtomically(const std::string& path, std::string_view bytes) {
    // Held for the whole write: the folder cannot be swapped for a link in between.
    const auto folder = windows::holdRealParentOf(toWide(path));
    if (!folder)
        return fail(folder.error());
    static std::atomic<unsigned> counter{0};
    const std::string temporary =
        path + ".tmp" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++);
    const std::wstring wideTemporary = toWide(temporary);
    {
        // No sharing while it is written; the access list comes from the directory.
        UniqueHandle file(CreateFileW(wideTemporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file)
            return fail(lastError("create " + temporary));
        std::size_t written = 0;
        while (written < bytes.size()) {
            const DWORD chunk =
                static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1u << 30));
            DWORD n = 0;
            if (!WriteFile(file.get(), bytes.data() + written, chunk, &n, nullptr)) {
                const Error error = lastError("write " + temporary);
                file.reset();
                DeleteFileW(wideTemporary.c_str());
                return fail(error);
            }
            written += n;
        }
        if (!FlushFileBuffers(file.get())) {
            const Error error = lastError("flush " + temporary);
            file.reset();
            DeleteFileW(wideTemporary.c_str());
            return fail(error);
        }
    }
    if (!MoveFileExW(wideTemporary.c_str(), toWide(path).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const Error error = lastError("replace " + path);
        DeleteFileW(wideTemporary.c_str());
        return fail(error);
    }
    return {};
}

}  // namespace quelvar::platform
