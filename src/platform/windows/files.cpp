// Files and directories, addressed by UTF-8 paths and reached through the W functions.
#include <windows.h>

#include <algorithm>
#include <limits>

#include "platform/files.hpp"
#include "platform/windows/folder_chain.hpp"
#include "platform/windows/handles.hpp"
#include "platform/windows/no_follow.hpp"
#include "platform/windows/system_error.hpp"
#include "platform/windows/text_conversion.hpp"

namespace quelvar::platform {

using windows::lastError;
using windows::systemError;
using windows::toUtf8;
using windows::toWide;
using windows::UniqueHandle;

namespace {

bool isSeparator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

// Length of the part of a path that names a root and can never be created: "C:\", "C:",
// "\\server\share\", "\\?\C:\", "\".
std::size_t rootLength(std::wstring_view path) {
    if (path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1])) {
        // "\\?\C:\..." and "\\.\..." are extended paths; the rest is UNC.
        if (path.size() >= 4 && (path[2] == L'?' || path[2] == L'.') && isSeparator(path[3])) {
            return 4 + rootLength(path.substr(4));
        }
        // Skip "server\share\".
        std::size_t position = 2;
        for (int component = 0; component < 2 && position < path.size(); ++component) {
            while (position < path.size() && !isSeparator(path[position]))
                ++position;
            if (position < path.size())
                ++position;
        }
        return position;
    }
    if (path.size() >= 2 && path[1] == L':') {
        return path.size() >= 3 && isSeparator(path[2]) ? 3 : 2;
    }
    return !path.empty() && isSeparator(path[0]) ? 1 : 0;
}

Status createDirectoriesWide(const std::wstring& path, std::size_t root) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & FILE_ATTRIBUTE_DIRECTORY)
            return {};
        // A file where a directory belongs: the error CreateDirectoryW itself gives for it.
        return fail(systemError("mkdir " + toUtf8(path), ERROR_ALREADY_EXISTS));
    }

    std::size_t end = path.size();
    while (end > root && !isSeparator(path[end - 1]))
        --end;  // start of the last component
    std::size_t parentEnd = end;
    while (parentEnd > root && isSeparator(path[parentEnd - 1]))
        --parentEnd;
    if (parentEnd > root) {
        if (Status parent = createDirectoriesWide(path.substr(0, parentEnd), root); !parent) {
            return parent;
        }
    }

    if (CreateDirectoryW(path.c_str(), nullptr))
        return {};
    const DWORD error = GetLastError();
    // Another process may have created it in the meantime.
    const DWORD now = GetFileAttributesW(path.c_str());
    if (now != INVALID_FILE_ATTRIBUTES && (now & FILE_ATTRIBUTE_DIRECTORY))
        return {};
    return fail(systemError("mkdir " + toUtf8(path), error));
}

}  // namespace

namespace windows {

Status makeFolderChain(const std::string& path) {
    std::wstring wide = toWide(path);
    // "C:\a\b\" names the same directory as "C:\a\b".
    const std::size_t root = rootLength(wide);
    while (wide.size() > root && isSeparator(wide.back()))
        wide.pop_back();
    if (wide.empty())
        return fail("mkdir: empty path");
    return createDirectoriesWide(wide, root);
}

}  // namespace windows

std::string parentDirectory(const std::string& path) {
    const std::size_t separator = path.find_last_of("\\/");
    if (separator == std::string::npos)
        return {};
    return path.substr(0, separator);
}

std::string leafName(const std::string& path) {
    const std::string parent = parentDirectory(path);
    return parent.empty() ? path : path.substr(std::min(path.size(), parent.size() + 1));
}

std::string childPath(const std::string& directory, std::string_view name) {
    std::string path = directory;
    if (!path.empty() && path.back() != '\\' && path.back() != '/')
        path += '\\';
    path += name;
    return path;
}

bool exists(const std::string& path) {
    return GetFileAttributesW(toWide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

namespace {

// Opens the file at `path` for an elevated read or append. The files this program reads and
// appends to (its configuration, its log) live in folders every user may add to: the folder is
// held while the file is opened, so that it cannot become a link meanwhile, and a link left under
// the file's name, a directory, or a file with a second name elsewhere is refused. Otherwise the
// elevated read or write would reach a file the user chose. `verb` names the operation refused.
Result<UniqueHandle> openPlainFileInRealFolder(const std::string& path, DWORD access,
                                               DWORD disposition, std::string_view verb) {
    const std::wstring wide = toWide(path);
    const auto folder = windows::holdRealParentOf(wide);
    if (!folder)
        return fail(folder.error());
    UniqueHandle file(CreateFileW(
        wide.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file)
        return fail(lastError("open " + path));
    const auto kind = windows::kindOf(file.get(), wide);
    if (!kind)
        return fail(kind.error());
    if (kind->link || kind->directory || kind->links != 1)
        return fail(std::string(verb) + " " + path + ": nao e um arquivo comum de um so nome");
    return file;
}

}  // namespace

Result<std::string> readFile(const std::string& path, std::size_t limit) {
    const auto opened = openPlainFileInRealFolder(path, GENERIC_READ, OPEN_EXISTING, "read");
    if (!opened)
        return fail(opened.error());
    const HANDLE file = opened->get();
    std::string content;
    LARGE_INTEGER size{};
    if (GetFileSizeEx(file, &size) && size.QuadPart > 0) {
        if (static_cast<unsigned long long>(size.QuadPart) > limit)
            return fail("read " + path + ": maior que " + std::to_string(limit) + " bytes");
        content.reserve(static_cast<std::size_t>(size.QuadPart));
    }
    // Read to the end rather than to the size: the file may grow while it is read.
    char buffer[64 * 1024];
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(file, buffer, sizeof buffer, &read, nullptr)) {
            return fail(lastError("read " + path));
        }
        if (read == 0)
            return content;
        if (read > limit - content.size())  // it grew while being read
            return fail("read " + path + ": maior que " + std::to_string(limit) + " bytes");
        content.append(buffer, read);
    }
}

}  // namespace quelvar::platform
