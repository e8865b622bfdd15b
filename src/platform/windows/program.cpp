// Program start and end: DLL search, arguments, own path, immediate exit.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include "platform/program.hpp"
#include "platform/windows/handles.hpp"
#include "platform/windows/system_error.hpp"
#include "platform/windows/text_conversion.hpp"

namespace quelvar::platform {

using windows::LocalPtr;
using windows::toUtf8;

void hardenLibrarySearch() {
    if (SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32))
        return;
    // Cannot fail on Windows 10, but should it: at least keep the current directory out.
    SetDllDirectoryW(L"");
}

std::vector<std::string> commandLineArguments(int argc, char** argv) {
    // argv holds the runtime's parse in the ANSI code page, which loses every character
    // outside it; the wide command line has them all.
    int count = 0;
    const LocalPtr<LPWSTR> wideArgs(CommandLineToArgvW(GetCommandLineW(), &count));
    std::vector<std::string> args;
    if (!wideArgs) {
        // Only out of memory: the lossy copy is better than none.
        for (int i = 1; i < argc; ++i)
            args.emplace_back(argv[i]);
        return args;
    }
    for (int i = 1; i < count; ++i)
        args.push_back(toUtf8(wideArgs.get()[i]));
    return args;
}

Result<std::string> executablePath() {
    // MAX_PATH is enough almost always; long-path installs need more, up to the 32767
    // characters of an extended path.
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0)
            return fail(windows::lastError("GetModuleFileNameW"));
        if (length < buffer.size()) {
            buffer.resize(length);
            return toUtf8(buffer);
        }
        if (buffer.size() >= 32768) {
            return fail(windows::systemError("GetModuleFileNameW", ERROR_INSUFFICIENT_BUFFER));
        }
        buffer.resize(buffer.size() * 2);
    }
}

void exitNow(int code) {
    // ExitProcess would first run the DLL detach routines, which could wait for locks that
    // other threads hold at this moment; terminating ends every thread where it stands.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
    ExitProcess(static_cast<UINT>(code));  // not reached
}

}  // namespace quelvar::platform
