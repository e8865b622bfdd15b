// Runs a program inside a job that ends every process still in it when the job's last handle
// closes, as remote-management services and some deployment agents run installers; waits for the
// program, closes the job, and exits with the program's status. Breaking away is allowed, as such
// jobs commonly allow it.
//   in_closing_job.exe PROGRAM [ARGUMENTS...]
#include <windows.h>

#include <cwchar>
#include <string>

namespace {

// The command line after this program's own name, as it was given.
const wchar_t* restOfCommandLine() {
    const wchar_t* line = GetCommandLineW();
    bool quoted = false;
    for (; *line != L'\0'; ++line) {
        if (*line == L'"')
            quoted = !quoted;
        else if (!quoted && (*line == L' ' || *line == L'\t'))
            break;
    }
    while (*line == L' ' || *line == L'\t')
        ++line;
    return line;
}

}  // namespace

int wmain() {
    const HANDLE job = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_BREAKAWAY_OK;
    if (job == nullptr ||
        !SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        std::fwprintf(stderr, L"in_closing_job: no job (%lu)\n", GetLastError());
        return 2;
    }
    std::wstring commandLine = restOfCommandLine();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION created{};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED,
                        nullptr, nullptr, &startup, &created)) {
        std::fwprintf(stderr, L"in_closing_job: cannot start (%lu)\n", GetLastError());
        return 2;
    }
    if (!AssignProcessToJobObject(job, created.hProcess)) {
        std::fwprintf(stderr, L"in_closing_job: cannot assign (%lu)\n", GetLastError());
        TerminateProcess(created.hProcess, 2);
        return 2;
    }
    ResumeThread(created.hThread);
    WaitForSingleObject(created.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(created.hProcess, &status);
    // Whatever is still in the job ends here.
    CloseHandle(job);
    return static_cast<int>(status);
}
