#include "platform/windows/folders_on_the_way.hpp"

#include <windows.h>

#include <string_view>

#include "platform/windows/no_follow.hpp"
#include "platform/windows/system_error.hpp"
#include "platform/windows/text_conversion.hpp"

namespace quelvar::platform::windows {
namespace {

bool separatorChar(wchar_t c) {
    return c == L'\\' || c == L'/';
}

// Where the first component after `from` ends (at a separator or the end).
std::size_t endOfComponent(std::wstring_view path, std::size_t from) {
    while (from < path.size() && !separatorChar(path[from]))
        ++from;
    return from;
}

// The length of the root of a full path, its separator included: "C:\", "\\server\share\",
// "\\?\C:\", "\\?\UNC\server\share\", "\\?\Volume{...}\". Zero for anything else.
std::size_t rootOfFullPath(std::wstring_view path) {
    if (path.size() >= 3 && path[1] == L':' && separatorChar(path[2]))
        return 3;
    if (path.size() < 2 || !separatorChar(path[0]) || !separatorChar(path[1]))
        return 0;
    std::size_t at = 2;
    std::size_t parts = 2;  // "\\server\share\"
    if (path.size() >= 4 && (path[2] == L'?' || path[2] == L'.') && separatorChar(path[3])) {
        at = 4;
        const std::size_t end = endOfComponent(path, at);
        parts = path.substr(at, end - at) == L"UNC" ? 3 : 1;
    }
    for (; parts > 0; --parts) {
        const std::size_t end = endOfComponent(path, at);
        if (end == at || end == path.size())
            return 0;
        at = end + 1;
    }
    return at;
}

}  // namespace

Result<HeldWay> holdTheWayTo(const std::string& path) {
    const std::wstring wide = toWide(path);
    HeldWay way;
    const DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (size != 0) {
        way.full.resize(size);
        const DWORD length = GetFullPathNameW(wide.c_str(), size, way.full.data(), nullptr);
        way.full.resize(length < size ? length : 0);
    }
    if (way.full.empty())
        return fail(lastError("open " + path));
    const std::size_t root = rootOfFullPath(way.full);
    if (root == 0)
        return fail(path + ": o caminho nao comeca numa unidade nem num compartilhamento");

    std::size_t start = root;
    for (;;) {
        const std::size_t end = endOfComponent(way.full, start);
        const std::wstring_view name = std::wstring_view(way.full).substr(start, end - start);
        if (end == way.full.size()) {
            if (name.empty() || name == L"." || name == L"..")
                return fail(path + ": o caminho nao termina no nome de um arquivo");
            return way;  // the file's own name: the caller opens it
        }
        // Only a path that skipped the Win32 layer ("\\?\") still has them.
        if (name == L"." || name == L"..")
            return fail(path + ": o caminho nao pode ter . nem ..");
        if (name.empty()) {
            start = end + 1;
            continue;
        }
        const std::wstring folder = way.full.substr(0, end);
        // Listing access, not attributes alone: a handle that may only read attributes takes no
        // part in sharing, and would not keep the folder from being renamed.
        auto held = openNoFollow(folder, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES);
        if (!held)
            return fail(held.error());
        auto kind = kindOf(held->get(), folder);
        if (!kind)
            return fail(kind.error());
        if (kind->link) {
            return fail(toUtf8(folder) +
                        ": a pasta e um link (juncao, link simbolico ou ponto de montagem); "
                        "o caminho nao pode passar por um");
        }
        if (!kind->directory)
            return fail(toUtf8(folder) + ": nao e uma pasta");
        way.folders.push_back(std::move(*held));
        start = end + 1;
    }
}

}  // namespace quelvar::platform::windows
