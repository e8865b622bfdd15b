// Trusted folders and protected placement: folders taken over or made with the program's access
// list, and files held, protected, checked and renamed through one handle.
#include <windows.h>

#include <memory>
#include <utility>

#include "platform/files.hpp"
#include "platform/placement.hpp"
#include "platform/windows/account.hpp"
#include "platform/windows/no_follow.hpp"
#include "platform/windows/security_descriptor.hpp"
#include "platform/windows/signature.hpp"
#include "platform/windows/system_error.hpp"
#include "platform/windows/text_conversion.hpp"

namespace quelvar::platform {

using windows::lastError;
using windows::systemError;
using windows::toUtf8;
using windows::toWide;
using windows::UniqueHandle;

Result<HeldFile> HeldFile::open(const std::string& path) {
    const std::wstring wide = toWide(path);
    // Every right is asked for now because later steps reuse this handle: WRITE_DAC and
    // WRITE_OWNER for applyAccess, DELETE for the rename in moveTo. Sharing with readers only
    // keeps others from writing, renaming or deleting the file, and makes the open fail while
    // someone has it open for writing.
    UniqueHandle handle(CreateFileW(
        wide.c_str(), GENERIC_READ | WRITE_DAC | WRITE_OWNER | DELETE | SYNCHRONIZE,
        FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle)
        return fail(lastError("open " + path));
    if (auto plain = windows::requirePlainFile(handle.get(), wide); !plain)
        return fail(plain.error());
    HeldFile held;
    held.path_ = path;
    // Ownership passes only after the checks; on the earlier returns UniqueHandle closes the file.
    held.handle_ = reinterpret_cast<std::intptr_t>(handle.release());
    return held;
}

void HeldFile::close() {
    if (handle_ != -1)
        CloseHandle(reinterpret_cast<HANDLE>(handle_));
    // -1 marks a closed file, so a second close does nothing and the other methods refuse.
    handle_ = -1;
}

Status HeldFile::applyAccess(const std::string& accessList) {
    if (handle_ == -1)
        return fail("acesso de " + path_ + ": arquivo nao aberto");
    return windows::setOwnerAndAccess(reinterpret_cast<HANDLE>(handle_), accessList, path_);
}

Result<std::string> HeldFile::verifiedSigner() const {
    if (handle_ == -1)
        return fail(path_ + ": arquivo nao aberto");
    return windows::verifiedSignerOf(reinterpret_cast<HANDLE>(handle_), toWide(path_));
}

Status HeldFile::moveTo(const HeldDirectory& folder, const std::string& name) {
    const std::string destination = childPath(folder.path(), name);
    if (handle_ == -1 || folder.handle_ == -1)
        return fail("move " + path_ + ": arquivo ou pasta nao aberta");
    // Relative to the held folder: whatever has been put at the folder's name since it was
    // held, the file lands in the folder that was held.
    if (auto moved = windows::renameByHandle(
            reinterpret_cast<HANDLE>(handle_), windows::fromStored(folder.handle_), toWide(name),
            path_ + " to " + destination, windows::IfTaken::kReplace);
        !moved) {
        return moved;
    }
    path_ = destination;
    return {};
}

// Gives no list for any path, so callers must take an empty answer as unknown.
std::optional<std::string> appliedAccessList(const std::string&) {
    return std::nullopt;
}

// ---- owners and identities, read through the handle ----
namespace {

Result<std::string> ownerOf(std::intptr_t stored, const std::string& path) {
    if (stored == -1)
        return fail("dono de " + path + ": nao aberto");
    const HANDLE handle = reinterpret_cast<HANDLE>(stored);
    DWORD needed = 0;
    GetKernelObjectSecurity(handle, OWNER_SECURITY_INFORMATION, nullptr, 0, &needed);
    if (needed == 0)
        return fail(windows::lastError("dono de " + path));
    auto buffer = std::make_unique<std::byte[]>(needed);
    if (!GetKernelObjectSecurity(handle, OWNER_SECURITY_INFORMATION, buffer.get(), needed,
                                 &needed)) {
        return fail(windows::lastError("dono de " + path));
    }
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    if (!GetSecurityDescriptorOwner(buffer.get(), &owner, &defaulted) || !owner)
        return fail("dono de " + path + ": nenhum");
    return windows::sidText(owner);
}

}  // namespace

Result<std::string> HeldDirectory::owner() const {
    return ownerOf(handle_, path_);
}

Result<std::string> HeldFile::owner() const {
    return ownerOf(handle_, path_);
}

Result<FileIdentity> HeldFile::identity() const {
    BY_HANDLE_FILE_INFORMATION info{};
    if (handle_ == -1 || !GetFileInformationByHandle(reinterpret_cast<HANDLE>(handle_), &info))
        return fail(windows::lastError("stat " + path_));
    return FileIdentity{info.dwVolumeSerialNumber,
                        (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

}  // namespace quelvar::platform
