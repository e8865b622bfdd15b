// Finding the processes that run from given program files, and ending one of them.
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include "platform/processes.hpp"
#include "platform/windows/handles.hpp"
#include "platform/windows/text_conversion.hpp"

namespace quelvar::platform {
namespace {

using windows::toWide;
using windows::UniqueHandle;

// The full path the system gives for `path` ("/" and "." resolved), for comparison.
std::wstring fullPath(const std::wstring& path) {
    const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0)
        return path;
    std::wstring full(size, L'\0');
    const DWORD written = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
    if (written == 0 || written >= size)
        return path;
    full.resize(written);
    return full;
}

bool samePath(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

std::wstring fileName(const std::wstring& path) {
    const auto slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// The program file of an opened process, as the system names it.
std::wstring imageOf(HANDLE process) {
    std::wstring buffer(32768, L'\0');
    DWORD size = static_cast<DWORD>(buffer.size());
    if (!QueryFullProcessImageNameW(process, 0, buffer.data(), &size))
        return {};
    buffer.resize(size);
    return buffer;
}

}  // namespace

std::vector<RunningProgram> processesRunningFrom(const std::vector<std::string>& images) {
    std::vector<std::wstring> wanted;
    for (const std::string& image : images)
        wanted.push_back(fullPath(toWide(image)));
    std::vector<RunningProgram> found;
    const UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot)
        return found;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    const DWORD self = GetCurrentProcessId();
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
         more = Process32NextW(snapshot.get(), &entry)) {
        if (entry.th32ProcessID == self)
            continue;
        // The file name first, so that only likely candidates are opened.
        bool candidate = false;
        for (const std::wstring& image : wanted)
            candidate = candidate || samePath(fileName(image), entry.szExeFile);
        if (!candidate)
            continue;
        const UniqueHandle process(
            OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
        if (!process)
            continue;
        const std::wstring image = imageOf(process.get());
        for (std::size_t i = 0; i < wanted.size(); ++i) {
            if (!image.empty() && samePath(image, wanted[i])) {
                found.push_back({entry.th32ProcessID, i});
                break;
            }
        }
    }
    return found;
}

bool endProgram(const RunningProgram& program, const std::string& image,
                std::chrono::milliseconds limit) {
    const UniqueHandle process(
        OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE,
                    static_cast<DWORD>(program.id)));
    if (!process)
        return GetLastError() == ERROR_INVALID_PARAMETER;  // no such process any more
    // Checked through the handle that ends it: the id cannot change owner in between.
    const std::wstring running = imageOf(process.get());
    if (running.empty())
        return false;  // cannot tell what it runs: left alone, and not reported gone
    if (!samePath(running, fullPath(toWide(image))))
        return true;
    if (WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0)
        return true;
    TerminateProcess(process.get(), 1);
    return WaitForSingleObject(process.get(), static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
}

}  // namespace quelvar::platform
