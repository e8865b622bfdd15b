// Stand-in for a watchdog that keeps the agent running, for the end-to-end tests: every 50 ms it
// looks for a running QuelvarAgent.exe and, when there is none, starts the installed one again,
// noting each start in C:\watchdog-restarts.log (outside the install folder, whose entries the
// tests compare). Fast enough to start the agent again between an update's "taskkill"s.
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <cwchar>

namespace {

constexpr wchar_t kAgent[] = L"C:\\Quelvar\\QuelvarAgent.exe";
constexpr wchar_t kLog[] = L"C:\\watchdog-restarts.log";

bool agentRuns() {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return true;  // cannot tell: start nothing
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    bool found = false;
    for (BOOL more = Process32FirstW(snapshot, &entry); more && !found;
         more = Process32NextW(snapshot, &entry)) {
        found = _wcsicmp(entry.szExeFile, L"QuelvarAgent.exe") == 0;
    }
    CloseHandle(snapshot);
    return found;
}

void note(DWORD id) {
    const HANDLE log = CreateFileW(kLog, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (log == INVALID_HANDLE_VALUE)
        return;
    char line[32];
    const int length = wsprintfA(line, "restart %lu\r\n", id);
    DWORD written = 0;
    WriteFile(log, line, static_cast<DWORD>(length), &written, nullptr);
    CloseHandle(log);
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    for (;;) {
        if (!agentRuns()) {
            STARTUPINFOW startup{};
            startup.cb = sizeof startup;
            PROCESS_INFORMATION started{};
            if (CreateProcessW(kAgent, nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &startup, &started)) {
                note(started.dwProcessId);
                CloseHandle(started.hThread);
                CloseHandle(started.hProcess);
            }
        }
        Sleep(50);
    }
}
