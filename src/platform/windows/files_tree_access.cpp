// Handing a folder's list down to what already stands inside it, each entry reached from the
// handle of the folder that lists it.
#include <windows.h>
// after windows.h, which it needs
#include <aclapi.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/files.hpp"
#include "platform/placement.hpp"
#include "platform/windows/handles.hpp"
#include "platform/windows/no_follow.hpp"
#include "platform/windows/security_descriptor.hpp"
#include "platform/windows/system_error.hpp"
#include "platform/windows/text_conversion.hpp"

namespace quelvar::platform {

using windows::kReparse;

namespace {

// The descriptors, converted once for the whole walk.
struct Descriptors {
    windows::LocalPtr<void> folders;
    windows::LocalPtr<void> files;
};

// Whether the entry's list is one this program set of its own: protected, and owned by
// Administrators or SYSTEM (a program's, config.json's, a chunk folder's). Nothing a folder passes
// down reaches such a list. A protected list of anyone else's (a user's, on a file of theirs an
// earlier folder let them make) is no reason to leave them the file, and is replaced.
Result<bool> hasOwnList(HANDLE handle, const std::string& shown) {
    PSECURITY_DESCRIPTOR raw = nullptr;
    PSID owner = nullptr;
    const DWORD error = GetSecurityInfo(handle, SE_FILE_OBJECT,
                                        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                        &owner, nullptr, nullptr, nullptr, &raw);
    if (error != ERROR_SUCCESS)
        return fail(windows::systemError("lista de " + shown, error));
    const windows::LocalPtr<void> descriptor(raw);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (!GetSecurityDescriptorControl(raw, &control, &revision))
        return fail(windows::lastError("lista de " + shown));
    const bool ours = owner != nullptr && (IsWellKnownSid(owner, WinBuiltinAdministratorsSid) ||
                                           IsWellKnownSid(owner, WinLocalSystemSid));
    return (control & SE_DACL_PROTECTED) != 0 && ours;
}

void passInside(HANDLE parent, const windows::ListedEntry& listed, const std::string& shown,
                const Descriptors& given, std::vector<TreeLeftover>& leftovers) {
    // A link is never entered nor changed: its list is the link's, and what it points to is not
    // the installation's.
    if (listed.attributes & kReparse)
        return;
    DWORD error = ERROR_SUCCESS;
    const auto handle = windows::openInside(
        parent, listed.name,
        READ_CONTROL | WRITE_DAC | WRITE_OWNER | FILE_READ_ATTRIBUTES | FILE_LIST_DIRECTORY, error);
    if (!handle) {
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
            leftovers.push_back({shown, windows::systemError("open " + shown, error)});
        return;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle.get(), &info)) {
        leftovers.push_back({shown, windows::lastError("stat " + shown)});
        return;
    }
    const std::uint64_t id = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    // Wine opens a link by following it: only the listing shows it, and the handle's attributes
    // and index then differ from the listed ones.
    if ((info.dwFileAttributes & kReparse) || (listed.id != 0 && id != listed.id)) {
        leftovers.push_back(
            {shown, Error(shown + ": nao e a entrada que a listagem mostrou; fica como esta")});
        return;
    }
    // A file with a second name may be a link a user made to a file elsewhere: giving it a list
    // would give that file the list.
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && info.nNumberOfLinks != 1) {
        leftovers.push_back(
            {shown, Error(shown + ": o arquivo tem mais de um nome; fica como esta")});
        return;
    }
    const auto own = hasOwnList(handle.get(), shown);
    if (!own) {
        leftovers.push_back({shown, own.error()});
        return;
    }
    if (*own)
        return;
    const bool folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // The owner too: an earlier account's file would otherwise keep its owner's right to change
    // the list back. Administrators may take it as owners without any privilege.
    if (!SetKernelObjectSecurity(
            handle.get(),
            OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
            folder ? given.folders.get() : given.files.get())) {
        leftovers.push_back({shown, windows::lastError("acesso de " + shown)});
        return;
    }
    if (folder) {
        for (const windows::ListedEntry& entry : windows::listingOf(handle.get()))
            passInside(handle.get(), entry, shown + "\\" + windows::toUtf8(entry.name), given,
                       leftovers);
    }
}

}  // namespace

std::vector<TreeLeftover> HeldDirectory::passAccessDown(const PassedDown& access) const {
    if (handle_ == -1)
        return {{path_, Error("acesso abaixo de " + path_ + ": pasta nao aberta")}};
    auto folders = windows::securityDescriptorFrom(access.forFolders);
    auto files = windows::securityDescriptorFrom(access.forFiles);
    if (!folders || !files)
        return {{path_, folders ? files.error() : folders.error()}};
    const Descriptors given{std::move(*folders), std::move(*files)};
    std::vector<TreeLeftover> leftovers;
    const HANDLE parent = windows::fromStored(handle_);
    for (const windows::ListedEntry& entry : windows::listingOf(parent)) {
        const std::string name = windows::toUtf8(entry.name);
        // Compared as the file system compares names.
        const bool kept =
            std::any_of(access.leaveAsTheyAre.begin(), access.leaveAsTheyAre.end(),
                        [&](const std::string& wanted) {
                            const std::wstring w = windows::toWide(wanted);
                            return CompareStringOrdinal(
                                       w.c_str(), static_cast<int>(w.size()), entry.name.c_str(),
                                       static_cast<int>(entry.name.size()), TRUE) == CSTR_EQUAL;
                        });
        if (!kept)
            passInside(parent, entry, childPath(path_, name), given, leftovers);
    }
    return leftovers;
}

}  // namespace quelvar::platform
