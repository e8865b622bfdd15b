// Drives by letter. An empty removable drive (a card reader, an old floppy) would make Windows
// ask the user to insert a disk; the queries here run with that prompt turned off, so that
// such a drive just reads as empty.
#include <windows.h>

#include <iterator>
#include <string>

#include "platform/machine.hpp"
#include "platform/windows/text_conversion.hpp"

namespace quelvar::platform {

namespace {

class NoDiskPrompts {
  public:
    NoDiskPrompts() noexcept {
        SetThreadErrorMode(GetThreadErrorMode() | SEM_FAILCRITICALERRORS, &old_);
    }
    NoDiskPrompts(const NoDiskPrompts&) = delete;
    NoDiskPrompts& operator=(const NoDiskPrompts&) = delete;
    ~NoDiskPrompts() { SetThreadErrorMode(old_, nullptr); }

  private:
    DWORD old_ = 0;
};

std::wstring rootOf(char letter) {
    return {static_cast<wchar_t>(static_cast<unsigned char>(letter)), L':', L'\\'};
}

}  // namespace

unsigned driveType(char letter) {
    const NoDiskPrompts quiet;
    return GetDriveTypeW(rootOf(letter).c_str());
}

DiskSpace diskSpace(char letter) {
    const NoDiskPrompts quiet;
    ULARGE_INTEGER freeForCaller{};
    ULARGE_INTEGER total{};
    if (!GetDiskFreeSpaceExW(rootOf(letter).c_str(), &freeForCaller, &total, nullptr))
        return {};
    return {.totalBytes = total.QuadPart, .freeBytesForCaller = freeForCaller.QuadPart};
}

std::string volumeLabel(char letter) {
    const NoDiskPrompts quiet;
    wchar_t label[256] = {};  // far more than any file system's longest label (NTFS: 32)
    if (!GetVolumeInformationW(rootOf(letter).c_str(), label, static_cast<DWORD>(std::size(label)),
                               nullptr, nullptr, nullptr, nullptr, 0)) {
        return {};
    }
    return windows::toUtf8(label);
}

bool entryExists(const std::string& path) {
    const NoDiskPrompts quiet;
    return GetFileAttributesW(windows::toWide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace quelvar::platform
