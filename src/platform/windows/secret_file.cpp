// A file that holds a secret: its owner, its access list and its content, all through one handle
// that nobody else may write, delete or rename through while it is open.
#include <windows.h>
// after windows.h, which it needs
#include <aclapi.h>

#include <string>

#include "platform/account.hpp"
#include "platform/windows/account.hpp"
#include "platform/windows/folders_on_the_way.hpp"
#include "platform/windows/handles.hpp"
#include "platform/windows/no_follow.hpp"
#include "platform/windows/system_error.hpp"

namespace quelvar::platform {

using windows::lastError;
using windows::systemError;
using windows::UniqueHandle;

namespace {

// Entries that give access. A conditional entry counts as giving it: its condition may hold.
bool grantsAccess(const ACE_HEADER& header) {
    return header.AceType == ACCESS_ALLOWED_ACE_TYPE ||
           header.AceType == ACCESS_ALLOWED_CALLBACK_ACE_TYPE;
}

Result<FileAccess> accessOf(HANDLE file, const std::string& path) {
    PSID owner = nullptr;
    PACL list = nullptr;
    PSECURITY_DESCRIPTOR raw = nullptr;
    const DWORD status = GetSecurityInfo(file, SE_FILE_OBJECT,
                                         OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                         &owner, nullptr, &list, nullptr, &raw);
    const windows::LocalPtr<void> descriptor(raw);
    if (status != ERROR_SUCCESS)
        return fail(systemError("read the access list of " + path, status));
    if (owner == nullptr)
        return fail(path + ": o arquivo nao tem dono");

    FileAccess access;
    auto ownerText = windows::sidText(owner);
    if (!ownerText)
        return fail(ownerText.error());
    access.owner = std::move(*ownerText);
    access.ownerName = windows::accountName(owner);
    access.noAccessList = list == nullptr;
    if (list == nullptr)
        return access;

    // Generic bits in an entry stand for the file rights they imply; a reader looking for
    // FILE_WRITE_DATA must find it in GENERIC_WRITE too.
    GENERIC_MAPPING fileRights{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE,
                               FILE_ALL_ACCESS};
    for (DWORD index = 0; index < list->AceCount; ++index) {
        void* entry = nullptr;
        if (!GetAce(list, index, &entry))
            return fail(lastError("read the access list of " + path));
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        // An inherit-only entry is for what the folder will hold, not for the file.
        if (!grantsAccess(*header) || (header->AceFlags & INHERIT_ONLY_ACE) != 0)
            continue;
        // The callback type starts like the plain one: header, mask, SID.
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        PSID sid = &allowed->SidStart;
        auto sidText = windows::sidText(sid);
        if (!sidText)
            return fail(sidText.error());
        DWORD rights = allowed->Mask;
        MapGenericMask(&rights, &fileRights);
        access.grants.push_back({std::move(*sidText), windows::accountName(sid), rights});
    }
    return access;
}

}  // namespace

Result<SecretFile> readSecretFile(const std::string& path, std::size_t limit) {
    // No folder on the way may be a link, and each stays held until the file is open: the file
    // judged is the one that the folders checked lead to.
    const auto way = windows::holdTheWayTo(path);
    if (!way)
        return fail(way.error());
    // Readers only may share it: from here on nobody can change, delete or rename the file, and
    // the open fails while anyone holds it open for that.
    const UniqueHandle file(CreateFileW(way->full.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file)
        return fail(lastError("open " + path));
    if (auto plain = windows::requirePlainFile(file.get(), way->full); !plain)
        return fail(plain.error());

    SecretFile secret;
    auto access = accessOf(file.get(), path);
    if (!access)
        return fail(access.error());
    secret.access = std::move(*access);

    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size))
        return fail(lastError("read " + path));
    if (static_cast<unsigned long long>(size.QuadPart) > limit)
        return fail("read " + path + ": maior que " + std::to_string(limit) + " bytes");
    secret.content.reserve(static_cast<std::size_t>(size.QuadPart));
    // Nobody can write while the file is held; the limit still bounds what is read, whatever
    // the size said.
    char buffer[64 * 1024];
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr))
            return fail(lastError("read " + path));
        if (read == 0)
            break;
        if (read > limit - secret.content.size())
            return fail("read " + path + ": maior que " + std::to_string(limit) + " bytes");
        secret.content.append(buffer, read);
    }
    return secret;
}

}  // namespace quelvar::platform
