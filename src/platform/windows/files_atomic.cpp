// Whole-file replacement: a temporary file beside the target, flushed, then moved over it.
#include <windows.h>

#include <algorithm>
#include <string>

#include "platform/files.hpp"
#include "platform/system.hpp"
#include "platform/windows/handles.hpp"
#include "platform/windows/no_follow.hpp"
#include "platform/windows/system_error.hpp"
#include "platform/windows/text_conversion.hpp"
#include "platform/windows/write_whole.hpp"

namespace quelvar::platform {

using windows::lastError;
using windows::toWide;
using windows::UniqueHandle;

namespace {

// A name beside the target that nobody can guess: users may create files in the folders this
// program writes to, and a name they could foresee would let them make every write fail.
Result<std::string> temporaryNameFor(const std::string& path) {
    unsigned char random[8];
    if (auto filled = fillRandom(random); !filled)
        return fail(filled.error());
    static constexpr char kHex[] = "0123456789abcdef";
    std::string name = path + ".tmp-";
    for (const unsigned char b : random) {
        name += kHex[b >> 4];
        name += kHex[b & 0xF];
    }
    return name;
}

}  // namespace

Status writeFileAtomically(const std::string& path, std::string_view bytes) {
    // Held for the whole write: the folder cannot be swapped for a link in between.
    const auto folder = windows::holdRealParentOf(toWide(path));
    if (!folder)
        return fail(folder.error());
    // A fresh random name is tried when one is taken; CREATE_NEW never opens what exists.
    std::string temporary;
    UniqueHandle file;
    for (int attempt = 0; attempt < 4 && !file; ++attempt) {
        auto name = temporaryNameFor(path);
        if (!name)
            return fail(name.error());
        temporary = std::move(*name);
        // No sharing while it is written, and renamed through this same handle: what takes the
        // target's name is exactly what was written, even if the temporary name is meddled with.
        // The access list comes from the directory.
        file.reset(CreateFileW(toWide(temporary).c_str(), GENERIC_WRITE | DELETE, 0, nullptr,
                               CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file && GetLastError() != ERROR_FILE_EXISTS)
            return fail(lastError("create " + temporary));
    }
    if (!file)
        return fail(lastError("create " + temporary));
    Status done = windows::writeAllAndFlush(file.get(), bytes, temporary);
    if (done)
        done = windows::renameByHandle(file.get(), nullptr, toWide(path), temporary + " to " + path,
                                       windows::IfTaken::kReplace);
    if (!done) {
        // Still ours and still held: deleted as itself, never by a name someone else may hold.
        (void)windows::deleteByHandle(file.get(), temporary);
    }
    return done;
}

}  // namespace quelvar::platform
