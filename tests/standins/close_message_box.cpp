// Finds the message box with a given title (dialog class "#32770"), writes its text to standard
// output and presses its OK button, the way a user would close it. Waits up to the given number
// of seconds for the box to appear; exits 1 if it never does.
//   close_message_box.exe TITLE [SECONDS]
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string utf8(const wchar_t* text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
    if (size > 1)
        WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    return out;
}

// The static text of the box (its message) is the child control with id 0xFFFF.
BOOL CALLBACK findMessage(HWND child, LPARAM found) {
    wchar_t className[64] = {};
    GetClassNameW(child, className, 64);
    if (std::wstring(className) == L"Static" && GetDlgCtrlID(child) == 0xFFFF) {
        *reinterpret_cast<HWND*>(found) = child;
        return FALSE;
    }
    return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: close_message_box TITLE [SECONDS]\n");
        return 2;
    }
    const int seconds = argc > 2 ? _wtoi(argv[2]) : 30;
    for (int waited = 0; waited < seconds * 10; ++waited) {
        if (HWND box = FindWindowW(L"#32770", argv[1])) {
            HWND message = nullptr;
            EnumChildWindows(box, findMessage, reinterpret_cast<LPARAM>(&message));
            wchar_t text[1024] = {};
            if (message)
                GetWindowTextW(message, text, 1024);
            std::printf("%s\n", utf8(text).c_str());
            std::fflush(stdout);
            HWND ok = GetDlgItem(box, IDOK);
            if (ok) {
                SendMessageW(ok, BM_CLICK, 0, 0);
            } else {
                PostMessageW(box, WM_COMMAND, IDOK, 0);
            }
            return 0;
        }
        Sleep(100);
    }
    std::fprintf(stderr, "no message box titled as given appeared\n");
    return 1;
}
