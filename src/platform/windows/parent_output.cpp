// The program's lines for whoever started it. It is a GUI program and has no console of its
// own: its lines go to the standard output it was handed, else to its parent's console.
#include <windows.h>

#include <algorithm>
#include <mutex>
#include <string>

#include "platform/console.hpp"
#include "platform/windows/handles.hpp"
#include "platform/windows/text_conversion.hpp"

namespace quelvar::platform {

using windows::UniqueHandle;

namespace {

enum class Sink {
    kNone,
    kBytes,    // a file, a pipe or another device: UTF-8 bytes
    kConsole,  // a console: UTF-16 text, which shows any character whatever its code page
};

struct ParentOutput {
    std::mutex mutex;
    bool connected = false;
    Sink sink = Sink::kNone;
    HANDLE target = nullptr;  // the standard output, or `console`
    UniqueHandle console;     // the parent's console, when this process opened it
};

ParentOutput& parentOutput() {
    static ParentOutput output;
    return output;
}

bool isConsole(HANDLE handle) {
    DWORD mode = 0;
    return GetConsoleMode(handle, &mode) != 0;
}

void writeBytes(HANDLE target, std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD written = 0;
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 20));
        if (!WriteFile(target, bytes.data(), chunk, &written, nullptr) || written == 0)
            return;  // the reader is gone: the line has nowhere to go
        bytes.remove_prefix(written);
    }
}

void writeConsole(HANDLE target, std::wstring_view text) {
    // Older consoles refuse long writes; a chunk never ends between the halves of a character.
    constexpr std::size_t kChunk = 8192;
    while (!text.empty()) {
        std::size_t length = std::min(text.size(), kChunk);
        if (length < text.size() && IS_HIGH_SURROGATE(text[length - 1]))
            --length;
        DWORD written = 0;
        if (!WriteConsoleW(target, text.data(), static_cast<DWORD>(length), &written, nullptr) ||
            written == 0) {
            return;
        }
        text.remove_prefix(written);
    }
}

// Where the lines go, decided once.
void connect(ParentOutput& output) {
    const HANDLE standard = GetStdHandle(STD_OUTPUT_HANDLE);
    if (UniqueHandle::isReal(standard)) {
        switch (GetFileType(standard)) {
            case FILE_TYPE_DISK:
            case FILE_TYPE_PIPE:
                output.sink = Sink::kBytes;
                output.target = standard;
                return;
            case FILE_TYPE_CHAR:
                // A console, or a device such as NUL, which the starter chose on purpose.
                output.sink = isConsole(standard) ? Sink::kConsole : Sink::kBytes;
                output.target = standard;
                return;
            default:
                break;  // not a handle of this process
        }
    }
    // Already attached to a console, AttachConsole refuses with ERROR_ACCESS_DENIED: that one
    // serves as well.
    if (!AttachConsole(ATTACH_PARENT_PROCESS) && GetLastError() != ERROR_ACCESS_DENIED)
        return;
    output.console.reset(CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                     nullptr));
    if (!output.console)
        return;
    output.sink = Sink::kConsole;
    output.target = output.console.get();
}

}  // namespace

bool connectParentOutput() {
    ParentOutput& output = parentOutput();
    const std::lock_guard lock(output.mutex);
    if (!output.connected) {
        connect(output);
        output.connected = true;
    }
    return output.sink != Sink::kNone;
}

void writeOutputLine(std::string_view line) {
    ParentOutput& output = parentOutput();
    const std::lock_guard lock(output.mutex);
    switch (output.sink) {
        case Sink::kNone:
            return;
        case Sink::kBytes:
            writeBytes(output.target, std::string(line) + "\r\n");
            return;
        case Sink::kConsole:
            writeConsole(output.target, windows::toWide(line) + L"\r\n");
            return;
    }
}

}  // namespace quelvar::platform
