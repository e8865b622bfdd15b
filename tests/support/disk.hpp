// Shaping the disk by path, for tests and the stand-ins of tools: fixtures made, planted and
// cleared where a test names them. The program itself changes nothing by path below the folders
// users may write in (the platform layer offers it only a held parent and a name); a test, which
// plays the users and the tools too, may.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/error.hpp"
#include "platform/files.hpp"
#include "platform/placement.hpp"

#ifndef _WIN32
#include <sys/stat.h>

#include "platform/linux/access_memory.hpp"
#endif

namespace quelvar::test {

inline std::filesystem::path nativePath(const std::string& path) {
    return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

// A directory with every missing parent; an existing one is success.
inline Status makeDirectories(const std::string& path) {
    std::error_code ec;
#ifndef _WIN32
    // The stand-in remembers lists by inode: a folder made here may reuse the inode of one an
    // earlier test gave a list, and must not be taken for it.
    std::vector<std::filesystem::path> made;
    for (auto p = nativePath(path); !p.empty() && !std::filesystem::exists(p, ec);
         p = p.parent_path())
        made.push_back(p);
#endif
    std::filesystem::create_directories(nativePath(path), ec);
    if (ec || !std::filesystem::is_directory(nativePath(path), ec))
        return fail("mkdir " + path + ": " + (ec ? ec.message() : "not a directory"));
#ifndef _WIN32
    for (const auto& p : made) {
        if (struct stat st{}; ::stat(p.c_str(), &st) == 0)
            platform::forgetAccessList(st.st_dev, st.st_ino);
    }
#endif
    return {};
}

// The folder `path` stands in, held (it must exist and be no link).
inline Result<platform::HeldDirectory> folderOf(const std::string& path) {
    return platform::HeldDirectory::open(platform::parentDirectory(path),
                                         platform::HeldDirectory::Purpose::forList);
}

// The file replaced whole, through its folder held.
inline Status writeFile(const std::string& path, std::string_view bytes) {
    const auto folder = folderOf(path);
    if (!folder)
        return fail(folder.error());
    return folder->writeFile(platform::leafName(path), bytes);
}

// Bytes added at the end of the file, made when missing, through its folder held.
inline Status appendToFile(const std::string& path, std::string_view bytes) {
    const auto folder = folderOf(path);
    if (!folder)
        return fail(folder.error());
    return folder->appendToFile(platform::leafName(path), bytes);
}

// The file deleted (a link as itself, a folder refused); missing counts as removed.
inline Status removeFile(const std::string& path) {
    const std::string parent = platform::parentDirectory(path);
    if (platform::entryTypeAt(parent) == platform::EntryType::missing)
        return {};
    const auto folder = folderOf(path);
    if (!folder)
        return fail(folder.error());
    return folder->removeFile(platform::leafName(path));
}

// The entry with everything below it, as the program removes one (no link followed); missing
// counts as removed. Returns what stayed.
inline std::vector<platform::TreeLeftover> removeTree(const std::string& path) {
    const std::string parent = platform::parentDirectory(path);
    if (platform::entryTypeAt(parent) == platform::EntryType::missing)
        return {};
    const auto folder = folderOf(path);
    if (!folder)
        return {{path, folder.error()}};
    return folder->removeEntry(platform::leafName(path));
}

}  // namespace quelvar::test
