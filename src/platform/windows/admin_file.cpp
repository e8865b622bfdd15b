// The administrator's append-only file, held by one handle for the whole run.
#include "platform/admin_file.hpp"

#include <windows.h>

#include <limits>

#include "platform/windows/folders_on_the_way.hpp"
#include "platform/windows/handles.hpp"
#include "platform/windows/no_follow.hpp"
#include "platform/windows/system_error.hpp"

namespace quelvar::platform {
namespace {

HANDLE appendHandle(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

// Appending only: every write lands at the end. Readers may share it (a tool reads the log while
// the run goes on), and so may a move or a delete, which the lines outlive in the file they went
// to; no other writer may, so no line of this run is ever mixed with another's.
constexpr DWORD kAppendAccess = FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr DWORD kAppendShare = FILE_SHARE_READ | FILE_SHARE_DELETE;

}  // namespace

Result<AppendOnlyFile> AppendOnlyFile::open(const std::string& path) {
    // The folders stay held until the file is open: it is reached through the folders checked.
    const auto way = windows::holdTheWayTo(path);
    if (!way)
        return fail(way.error());
    const wchar_t* const full = way->full.c_str();
    // A new name is created, never opened: whatever is put at the name before this call (a link
    // included, even one that leads nowhere) makes it fail instead of being followed.
    windows::UniqueHandle file(CreateFileW(full, kAppendAccess, kAppendShare, nullptr, CREATE_NEW,
                                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                           nullptr));
    if (!file) {
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
            return fail(windows::systemError("create " + path, error));
        file.reset(CreateFileW(full, kAppendAccess, kAppendShare, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!file) {
            const DWORD openError = GetLastError();
            const DWORD attributes = GetFileAttributesW(full);
            if (attributes != INVALID_FILE_ATTRIBUTES &&
                (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
                return fail("open " + path + ": nao e um arquivo comum");
            }
            return fail(windows::systemError("open " + path, openError));
        }
        if (auto plain = windows::requirePlainFile(file.get(), way->full); !plain)
            return fail(plain.error());
    }
    AppendOnlyFile opened;
    opened.path_ = path;
    opened.handle_ = reinterpret_cast<std::intptr_t>(file.release());
    return opened;
}

Status AppendOnlyFile::append(std::string_view bytes) {
    if (handle_ == -1)
        return fail("write " + path_ + ": o arquivo nao esta aberto");
    if (bytes.size() > std::numeric_limits<DWORD>::max())
        return fail("write " + path_ + ": mais de 4 GiB de uma vez");
    DWORD written = 0;
    if (!WriteFile(appendHandle(handle_), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                   nullptr)) {
        return fail(windows::lastError("write " + path_));
    }
    if (written != bytes.size()) {
        return fail("write " + path_ + ": gravou " + std::to_string(written) + " de " +
                    std::to_string(bytes.size()) + " bytes");
    }
    return {};
}

void AppendOnlyFile::close() {
    if (handle_ != -1)
        CloseHandle(appendHandle(handle_));
    handle_ = -1;
}

}  // namespace quelvar::platform
