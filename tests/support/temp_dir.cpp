/*
 * Gives the tests temporary folders, directory links inside them, and ways to find and read files.
 * Paths come in and go out as UTF-8 strings and become filesystem paths only for the calls that
 * need them. A link the system itself cannot make is made on Windows builds by the host under Wine
 * and noted in one list behind a mutex. The TempDir destructor takes its own links out of that
 * list before it removes the folder, and this order must stay.
 */
#include "support/temp_dir.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

#include <atomic>
#include <filesystem>
#include <mutex>
#include <random>
#include <utility>
#include <vector>

#include "platform/files.hpp"
#include "platform/program.hpp"

namespace quelvar::test {
namespace fs = std::filesystem;

namespace {
// Copied byte by byte because u8string holds char8_t; string() would give the ANSI code page on
// Windows and lose names it cannot express.
std::string utf8(const fs::path& p) {
    const auto u8 = p.u8string();
    return std::string(u8.begin(), u8.end());
}
fs::path fromUtf8(const std::string& s) {
    return fs::path(std::u8string(s.begin(), s.end()));
}
}  // namespace

#ifdef _WIN32
namespace {

// The host's name of a Windows path, from Wine's own export; empty elsewhere.
std::string hostPathOf(const fs::path& path) {
    using Convert = char*(CDECL*)(LPCWSTR);
    const auto convert = reinterpret_cast<Convert>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    char* const name = convert ? convert(path.c_str()) : nullptr;
    if (name == nullptr)
        return {};
    std::string text(name);
    // Wine allocates the name on the process heap, so it has to be freed there, once the text is
    // copied.
    HeapFree(GetProcessHeap(), 0, name);
    return text;
}

// Runs a host tool from the prefix's Z: drive on a link's host name, and waits until the link
// shows (or no longer shows) at its Windows name: Wine cannot wait for a host process.
bool onHost(const wchar_t* tool, const std::wstring& arguments, const fs::path& link,
            bool linkWanted) {
    // CreateProcessW may write into the command line, so it gets a buffer of its own; the tool's
    // name comes first as its argv[0].
    std::wstring command = std::wstring(tool) + L" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW((std::wstring(L"Z:\\bin\\") + tool).c_str(), command.data(), nullptr,
                        nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        return false;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    // Up to 300 looks 10 ms apart, about 3 seconds, before giving up.
    for (int tries = 0; tries < 300; ++tries) {
        const DWORD attributes = GetFileAttributesW(link.c_str());
        // A removal is done once the attributes cannot be read. When a link is wanted, a name that
        // shows up as something other than a reparse point fails at once.
        if ((attributes != INVALID_FILE_ATTRIBUTES) == linkWanted)
            return !linkWanted || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        Sleep(10);
    }
    return false;
}

std::wstring quoted(const std::string& hostPath) {
    return L"\"" + fromUtf8(hostPath).wstring() + L"\"";
}

// The links the host made, each removed by the host before its folder goes: under Wine a
// Windows removal follows a link and empties what it leads to.
std::mutex hostLinksMu;
// The Windows name, which tells the folder a link is in, then the host name that rm needs.
std::vector<std::pair<fs::path, std::string>> hostLinks;

bool hostLink(const fs::path& target, const fs::path& link) {
    const std::string from = hostPathOf(target);
    const std::string to = hostPathOf(link);
    if (from.empty() || to.empty() ||
        !onHost(L"ln", L"-s -- " + quoted(from) + L" " + quoted(to), link, true)) {
        return false;
    }
    const std::lock_guard lock(hostLinksMu);
    hostLinks.emplace_back(link, to);
    return true;
}

void removeHostLinksIn(const fs::path& folder) {
    // The closing backslash keeps out siblings that merely begin alike: a folder ending in "-1"
    // must not claim a link in one ending in "-12".
    const std::wstring prefix = folder.wstring() + L"\\";
    const std::lock_guard lock(hostLinksMu);
    std::erase_if(hostLinks, [&](const auto& made) {
        if (!made.first.wstring().starts_with(prefix))
            return false;
        (void)onHost(L"rm", L"-f -- " + quoted(made.second), made.first, false);
        return true;
    });
}

}  // namespace
#endif

char separator() {
#ifdef _WIN32
    return '\\';
#else
    return '/';
#endif
}

TempDir::TempDir() {
    static std::atomic<int> counter{0};
    std::random_device random;
    for (;;) {
        const fs::path candidate =
            fs::temp_directory_path() /
            ("quelvar-test-" + std::to_string(random()) + "-" + std::to_string(counter++));
        std::error_code ec;
        // True only when this call made the folder, so a name already taken, even by another
        // process, leads to a new candidate and no two objects share one.
        if (fs::create_directory(candidate, ec)) {
            path_ = utf8(candidate);
            return;
        }
    }
}

TempDir::~TempDir() {
#ifdef _WIN32
    removeHostLinksIn(fromUtf8(path_));
#endif
    // The error code keeps remove_all from throwing out of a destructor; a folder that cannot be
    // removed stays behind.
    std::error_code ec;
    fs::remove_all(fromUtf8(path_), ec);
}

std::string TempDir::file(const std::string& name) const {
    std::string relative = name;
    for (char& c : relative) {
        if (c == '/')
            c = separator();
    }
    return path_ + separator() + relative;
}

bool makeDirectoryLink(const std::string& target, const std::string& link) {
    std::error_code ec;
    fs::create_directory_symlink(fromUtf8(target), fromUtf8(link), ec);
    // symlink_status looks at the link itself and not at its target, so a call that reports
    // success without leaving a link still counts as false.
    return !ec && fs::is_symlink(fs::symlink_status(fromUtf8(link), ec));
}

bool makeDirectoryLinkEvenUnderWine(const std::string& target, const std::string& link) {
    if (makeDirectoryLink(target, link))
        return true;
#ifdef _WIN32
    return hostLink(fromUtf8(target), fromUtf8(link));
#else
    return false;
#endif
}

std::vector<std::string> entriesOf(const std::string& directory) {
    std::vector<std::string> names;
    std::error_code ec;
    // An error, at the opening or midway, ends the loop and keeps the names read so far. The order
    // is whatever the system gives, so callers must not rely on it.
    for (fs::directory_iterator it(fromUtf8(directory), ec), end; !ec && it != end;
         it.increment(ec)) {
        names.push_back(utf8(it->path().filename()));
    }
    return names;
}

std::string systemTempFile(const std::string& name) {
    return utf8(fs::temp_directory_path() / fromUtf8(name));
}

std::string testProgramDir() {
    const auto self = platform::executablePath();
    return self ? platform::parentDirectory(*self) : std::string(".");
}

std::string testChildPath() {
#ifdef _WIN32
    return testProgramDir() + "\\quelvar_test_child.exe";
#else
    return testProgramDir() + "/quelvar_test_child";
#endif
}

std::string testLingerPath() {
#ifdef _WIN32
    return testProgramDir() + "\\quelvar_test_linger.exe";
#else
    return testProgramDir() + "/quelvar_test_linger";
#endif
}

std::string slurp(const std::string& path) {
    auto content = platform::readFile(path);
    return content ? *content : std::string();
}

}  // namespace quelvar::test
