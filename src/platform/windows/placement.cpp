// Trusted folders and protected placement: folders taken over or made with the program's access
// list, and files held, protected, checked and renamed through one handle.
#include <windows.h>

#include <utility>

#include "platform/files.hpp"
#include "platform/placement.hpp"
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

namespace {

// Deletes the link at `path` itself, through a handle on the link; refused where the system
// cannot open the link without following it (Wine), and when `path` is not a link.
Status removeLinkItself(const std::string& path) {
    const std::wstring wide = toWide(path);
    auto held = windows::openNoFollow(wide, DELETE | FILE_READ_ATTRIBUTES);
    if (!held)
        return fail(held.error());
    auto kind = windows::kindOf(held->get(), wide);
    if (!kind)
        return fail(kind.error());
    if (!kind->link)
        return fail(path + ": nao e um link");
    // Only a handle on the link itself may delete it: through any other, the delete would reach
    // what the link points to.
    if (!kind->handleIsLink)
        return fail(path +
                    ": um link ocupa o lugar da pasta e nao pode ser removido sem ser "
                    "seguido");
    return windows::deleteByHandle(held->get(), path);
}

}  // namespace

Result<DirectorySecured> secureDirectory(const std::string& path, const std::string& accessList) {
    const std::wstring wide = toWide(path);
    auto descriptor = windows::securityDescriptorFrom(accessList);
    if (!descriptor)
        return fail(descriptor.error());
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor->get(), FALSE};
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (CreateDirectoryW(wide.c_str(), &attributes))
            return DirectorySecured{};  // new: the list came with it
        if (const DWORD error = GetLastError(); error != ERROR_ALREADY_EXISTS)
            return fail(systemError("mkdir " + path, error));
        switch (entryTypeAt(path)) {
            case EntryType::missing:
                continue;  // gone again: make it
            case EntryType::link:
                if (auto removed = removeLinkItself(path); !removed)
                    return fail(removed.error());
                continue;
            case EntryType::other:
                return fail(systemError("mkdir " + path, ERROR_ALREADY_EXISTS));
            case EntryType::directory:
                break;
        }
        // Held without delete sharing while its owner and list change, so it cannot be swapped;
        // without asking for DELETE, so a process working in it does not stop this.
        auto held = HeldDirectory::open(path, HeldDirectory::Purpose::forAccess);
        if (!held)
            return fail(held.error());
        return DirectorySecured{errorOf(held->applyAccess(accessList))};
    }
    return fail("mkdir " + path + ": o nome muda a cada tentativa");
}

Result<HeldFile> HeldFile::open(const std::string& path) {
    const std::wstring wide = toWide(path);
    UniqueHandle handle(CreateFileW(
        wide.c_str(), GENERIC_READ | WRITE_DAC | WRITE_OWNER | DELETE | SYNCHRONIZE,
        FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle)
        return fail(lastError("open " + path));
    if (auto plain = windows::requirePlainFile(handle.get(), wide); !plain)
        return fail(plain.error());
    HeldFile held;
    held.path_ = path;
    held.handle_ = reinterpret_cast<std::intptr_t>(handle.release());
    return held;
}

void HeldFile::close() {
    if (handle_ != -1)
        CloseHandle(reinterpret_cast<HANDLE>(handle_));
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

std::optional<std::string> appliedAccessList(const std::string&) {
    return std::nullopt;
}

}  // namespace quelvar::platform
