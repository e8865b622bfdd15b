// Having a file's data on disk before a rename makes it count. The file system orders a rename
// (metadata, journaled) independently of the file's data (in the cache, written back later): a
// power cut after the rename but before the write-back could leave the new name on a file of
// zeros or of no length. FlushFileBuffers returns when the data and the file's size are on the
// disk itself.
#include <windows.h>

#include "platform/files.hpp"
#include "platform/windows/handles.hpp"
#include "platform/windows/no_follow.hpp"
#include "platform/windows/system_error.hpp"
#include "platform/windows/text_conversion.hpp"

namespace quelvar::platform {

using windows::toWide;
using windows::UniqueHandle;

Status flushFileToDisk(const std::string& path) {
    const std::wstring wide = toWide(path);
    // Others may read meanwhile but not write: a writer still holding the file (a transfer that
    // outlived its setup, say) makes the open fail with a sharing violation, rather than the
    // flush succeeding on data that is still changing. No backup semantics, so a directory is
    // not opened at all; a link is opened as itself, and refused below.
    const UniqueHandle file(CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file)
        return fail(windows::lastError("open " + path + " to flush it"));
    const auto kind = windows::kindOf(file.get(), wide);
    if (!kind)
        return fail(kind.error());
    if (kind->directory || kind->link)
        return fail("flush " + path + ": not a plain file");
    if (!FlushFileBuffers(file.get()))
        return fail(windows::lastError("flush " + path));
    return {};
}

}  // namespace quelvar::platform
