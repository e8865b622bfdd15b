// The program's own file, held from the start of the process and proven to be the image it runs.
#include <windows.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "platform/program.hpp"
#include "platform/windows/handles.hpp"
#include "platform/windows/security_descriptor.hpp"
#include "platform/windows/system_error.hpp"
#include "platform/windows/system_library.hpp"
#include "platform/windows/text_conversion.hpp"

// The start of this program's own image in memory, placed by the linker.
extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace quelvar::platform {
namespace {

using windows::lastError;
using windows::toWide;
using windows::UniqueHandle;

// Far larger than the program; a bound so that a wrong file cannot make it read without end.
constexpr LONGLONG kMaxImageBytes = 256LL * 1024 * 1024;

struct UnmapView {
    void operator()(void* view) const noexcept { UnmapViewOfFile(view); }
};

// Read and execute, as the loader opens a program; sharing with readers only, so that while the
// handle lives nobody may write, rename or delete the file, but the program can still be started.
Result<UniqueHandle> openForReadersOnly(const std::string& path) {
    UniqueHandle file(CreateFileW(toWide(path).c_str(), GENERIC_READ | GENERIC_EXECUTE,
                                  FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                  nullptr));
    if (!file)
        return fail(lastError("open " + path));
    return file;
}

// The kernel tells whether two mapped views come from the same file: it is how the loader knows
// a DLL is loaded already. The held file is mapped as an image and compared with this program's
// own image. Names prove nothing here (a rename keeps the running file's identity, and the mapped
// name is not updated under Wine); bytes would not be enough either, since the writable sections
// in memory no longer hold what the file holds. A copy of the program, however faithful, is
// another file and is refused.
Status sameFileAsRunningImage(HANDLE file, const std::string& path) {
    using AreMappedFilesTheSame = LONG NTAPI(PVOID, PVOID);
    static const auto compare =
        windows::systemFunction<AreMappedFilesTheSame>(L"ntdll.dll", "NtAreMappedFilesTheSame");
    if (!compare)
        return fail(compare.error());
    const UniqueHandle section(
        CreateFileMappingW(file, nullptr, PAGE_READONLY | SEC_IMAGE, 0, 0, nullptr));
    if (!section)
        return fail(lastError(path + " nao e o programa em execucao"));
    const std::unique_ptr<void, UnmapView> view(
        MapViewOfFile(section.get(), FILE_MAP_READ, 0, 0, 0));
    if (!view)
        return fail(lastError(path + " nao e o programa em execucao"));
    if ((*compare)(&__ImageBase, view.get()) != 0) {
        return fail(path + " nao e o programa em execucao: o arquivo foi trocado depois do inicio");
    }
    return {};
}

Result<std::string> readWhole(HANDLE file, const std::string& path) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size))
        return fail(lastError("size " + path));
    if (size.QuadPart > kMaxImageBytes)
        return fail(path + ": grande demais para ser o programa");
    std::string bytes(static_cast<std::size_t>(size.QuadPart), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        // Positioned reads: nothing depends on the handle's file pointer.
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(done & 0xFFFFFFFFu);
        at.OffsetHigh = static_cast<DWORD>(static_cast<unsigned long long>(done) >> 32);
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1 << 20));
        DWORD got = 0;
        if (!ReadFile(file, bytes.data() + done, want, &got, &at))
            return fail(lastError("read " + path));
        if (got == 0)
            return fail("read " + path + ": o arquivo terminou antes do tamanho informado");
        done += got;
    }
    return bytes;
}

struct Hold {
    std::mutex mu;
    bool tried = false;
    UniqueHandle file;
    std::string path;
    MaybeError error;  // why there is no proven hold
};

Hold& held() {
    static Hold hold;
    return hold;
}

// With the lock held.
void holdLocked(Hold& hold) {
    if (hold.tried)
        return;
    hold.tried = true;
    auto path = executablePath();
    if (!path) {
        hold.error = path.error();
        return;
    }
    hold.path = *path;
    auto file = openForReadersOnly(hold.path);
    if (!file) {
        hold.error = file.error();
        return;
    }
    // Held before the proof: what is proven cannot change afterwards.
    if (auto same = sameFileAsRunningImage(file->get(), hold.path); !same) {
        hold.error = same.error();
        return;
    }
    hold.file = std::move(*file);
}

}  // namespace

void holdOwnImage() {
    Hold& hold = held();
    const std::lock_guard lock(hold.mu);
    holdLocked(hold);
}

Result<OwnImage> ownImage() {
    Hold& hold = held();
    const std::lock_guard lock(hold.mu);
    holdLocked(hold);
    if (hold.error)
        return fail(*hold.error);
    auto bytes = readWhole(hold.file.get(), hold.path);
    if (!bytes)
        return fail(bytes.error());
    return OwnImage{hold.path, std::move(*bytes)};
}

Status protectOwnImage(const std::string& accessList) {
    Hold& hold = held();
    const std::lock_guard lock(hold.mu);
    holdLocked(hold);
    if (hold.error)
        return fail(*hold.error);
    // The same file as the held handle, whatever its name says meanwhile. Owner and list are no
    // data access, so the held handle's sharing admits this one.
    const UniqueHandle control(
        ReOpenFile(hold.file.get(), READ_CONTROL | WRITE_DAC | WRITE_OWNER, FILE_SHARE_READ, 0));
    if (!control)
        return fail(lastError("acesso de " + hold.path));
    return windows::setOwnerAndAccess(control.get(), accessList, hold.path);
}

Status provesRunningImage(const std::string& path) {
    auto file = openForReadersOnly(path);
    if (!file)
        return fail(file.error());
    return sameFileAsRunningImage(file->get(), path);
}

}  // namespace quelvar::platform
