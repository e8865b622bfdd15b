// Directories held by handle: opened without following links, read back, given their lists,
// renamed, emptied into another directory and deleted, all through the handle.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

#include "base/text_format.hpp"
#include "platform/files.hpp"
#include "platform/placement.hpp"
#include "platform/windows/folder_chain.hpp"
#include "platform/windows/no_follow.hpp"
#include "platform/windows/security_descriptor.hpp"
#include "platform/windows/system_error.hpp"
#include "platform/windows/text_conversion.hpp"
#include "platform/windows/thread_privileges.hpp"

namespace quelvar::platform {

using windows::lastError;
using windows::toUtf8;
using windows::toWide;
using windows::UniqueHandle;

namespace {

// Builds the rights up by purpose: forList gets only reading rights, any other purpose adds the
// two that changing the list and the owner takes, and forMove adds DELETE on top, which Windows
// asks for before a rename or delete through the handle. READ_CONTROL is in the base because
// descriptorOf reads the security descriptor through the same handle.
DWORD accessFor(HeldDirectory::Purpose purpose) {
    DWORD access = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | READ_CONTROL;
    if (purpose != HeldDirectory::Purpose::forList)
        access |= WRITE_DAC | WRITE_OWNER;
    if (purpose == HeldDirectory::Purpose::forMove)
        access |= DELETE;
    return access;
}

// The security descriptor of the object behind `handle`: owner, group and list.
Result<std::unique_ptr<std::byte[]>> descriptorOf(HANDLE handle) {
    const SECURITY_INFORMATION parts =
        OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    DWORD needed = 0;
    // Called with no buffer, this is expected to fail and only reports the size in `needed`, so
    // its result is not looked at. A size still at zero means that it failed for some other
    // reason.
    GetKernelObjectSecurity(handle, parts, nullptr, 0, &needed);
    if (needed == 0)
        return fail(lastError("ler acesso"));
    auto buffer = std::make_unique<std::byte[]>(needed);
    if (!GetKernelObjectSecurity(handle, parts, buffer.get(), needed, &needed))
        return fail(lastError("ler acesso"));
    return buffer;
}

// Same owner, group, protection and entries, entry by entry, byte by byte.
bool sameDescriptor(PSECURITY_DESCRIPTOR have, PSECURITY_DESCRIPTOR want) {
    // These pointers, and the list pointers further down, point into the two descriptors and are
    // not freed here. A missing owner or group on either side counts as a difference.
    PSID ownerHave = nullptr, ownerWant = nullptr, groupHave = nullptr, groupWant = nullptr;
    BOOL defaulted = FALSE;
    if (!GetSecurityDescriptorOwner(have, &ownerHave, &defaulted) ||
        !GetSecurityDescriptorOwner(want, &ownerWant, &defaulted) ||
        !GetSecurityDescriptorGroup(have, &groupHave, &defaulted) ||
        !GetSecurityDescriptorGroup(want, &groupWant, &defaulted) || !ownerHave || !ownerWant ||
        !groupHave || !groupWant || !EqualSid(ownerHave, ownerWant) ||
        !EqualSid(groupHave, groupWant)) {
        return false;
    }
    SECURITY_DESCRIPTOR_CONTROL controlHave = 0, controlWant = 0;
    DWORD revision = 0;
    // Only the protected bit (0x1000) is compared, since other control bits may differ without
    // changing who has access. Control 0x9404 against 0x9004 passes, as the difference is the
    // auto-inherited bit; 0x8004 against 0x9004 fails, because one list accepts inherited entries
    // and the other does not.
    if (!GetSecurityDescriptorControl(have, &controlHave, &revision) ||
        !GetSecurityDescriptorControl(want, &controlWant, &revision) ||
        (controlHave & SE_DACL_PROTECTED) != (controlWant & SE_DACL_PROTECTED)) {
        return false;
    }
    BOOL presentHave = FALSE, presentWant = FALSE;
    PACL aclHave = nullptr, aclWant = nullptr;
    // An absent or null list grants everyone full access, while a list with no entries grants
    // nobody any. The first never matches here; two empty lists do, with the loop below running
    // zero times.
    if (!GetSecurityDescriptorDacl(have, &presentHave, &aclHave, &defaulted) ||
        !GetSecurityDescriptorDacl(want, &presentWant, &aclWant, &defaulted) || !presentHave ||
        !presentWant || !aclHave || !aclWant || aclHave->AceCount != aclWant->AceCount) {
        return false;
    }
    // Position counts: the same entries in another order are a mismatch, as Windows evaluates a
    // list from its first entry on.
    for (DWORD i = 0; i < aclWant->AceCount; ++i) {
        void* aceHave = nullptr;
        void* aceWant = nullptr;
        if (!GetAce(aclHave, i, &aceHave) || !GetAce(aclWant, i, &aceWant))
            return false;
        const auto* headerHave = static_cast<const ACE_HEADER*>(aceHave);
        const auto* headerWant = static_cast<const ACE_HEADER*>(aceWant);
        // Sizes are compared first so that memcmp stays inside both entries. The bytes compared
        // start at the header, so type and inheritance flags count along with the mask and the
        // SID.
        if (headerHave->AceSize != headerWant->AceSize ||
            std::memcmp(aceHave, aceWant, headerWant->AceSize) != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Opens first and judges afterwards, on the handle itself: what is checked is the very object that
// is kept, whatever happens to the path in between.
Result<HeldDirectory> HeldDirectory::open(const std::string& path, Purpose purpose) {
    std::wstring wide = toWide(path);
    if (wide.size() == 2 && wide[1] == L':')
        wide += L'\\';  // "C:" alone would be the drive's current directory, not its root
    // Declared outside the block so that the handle outlives the privileges, which are needed for
    // the open alone.
    UniqueHandle handle;
    {
        // A folder a user made first may be closed to administrators by its owner.
        const windows::ThreadPrivileges privileges({SE_TAKE_OWNERSHIP_NAME, SE_RESTORE_NAME});
        auto opened = windows::openNoFollow(wide, accessFor(purpose));
        if (!opened)
            return fail(opened.error());
        handle = std::move(*opened);
    }
    auto kind = windows::kindOf(handle.get(), wide);
    if (!kind)
        return fail(kind.error());
    if (kind->link)
        return fail(path + ": um link ocupa o lugar da pasta");
    if (!kind->directory)
        return fail(path + ": nao e uma pasta");
    HeldDirectory held;
    // Keeps the caller's spelling: for "C:" the backslash was added only to the wide copy. This
    // text serves messages and the paths built for children.
    held.path_ = path;
    // release() leaves the UniqueHandle empty, so its destructor does not close the handle that
    // `held` now carries.
    held.handle_ = reinterpret_cast<std::intptr_t>(handle.release());
    return held;
}

// Whatever already stands at the path, a link or a file included, goes on to open(), which refuses
// all but a real folder. The handle comes with the forList rights only.
Result<HeldDirectory> HeldDirectory::openRoot(const std::string& path) {
    // A folder of the system's own (C:\, C:\ProgramData), where only administrators make or
    // rename folders: made by its path when it is missing, which only a test's folders ever are.
    if (entryTypeAt(path) == EntryType::missing) {
        if (auto made = windows::makeFolderChain(path); !made)
            return fail(made.error());
    }
    return open(path, Purpose::forList);
}

// Works in three steps: find the entry in this folder's listing, open it relative to this handle
// under the listed name, then compare the opened object with the listing. The last step catches an
// entry exchanged between the first two.
Result<HeldDirectory> HeldDirectory::openChild(const std::string& name, Purpose purpose) const {
    const std::string shown = childPath(path_, name);
    if (handle_ == -1)
        return fail("open " + shown + ": pasta nao aberta");
    // Judged by this folder's listing first: Wine opens a link's target whatever is asked.
    const auto listed = windows::listedEntry(windows::fromStored(handle_), toWide(name));
    if (!listed)
        return fail(windows::systemError("open " + shown, ERROR_FILE_NOT_FOUND));
    if (listed->attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return fail(shown + ": um link ocupa o lugar da pasta");
    if (!(listed->attributes & FILE_ATTRIBUTE_DIRECTORY))
        return fail(shown + ": nao e uma pasta");
    DWORD error = ERROR_SUCCESS;
    auto handle = windows::openInside(
        windows::fromStored(handle_), listed->name,
        windows::InsideRequest{.access = accessFor(purpose), .options = FILE_DIRECTORY_FILE},
        error);
    if (!handle)
        return fail(windows::systemError("open " + shown, error));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle.get(), &info))
        return fail(lastError("stat " + shown));
    // The index comes in two 32-bit halves: high 1 and low 5 give 0x100000005. The high half is
    // widened before the shift, since shifting a 32-bit value by 32 is undefined.
    const std::uint64_t id = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    // A listed id of zero is taken as no id given; then the attributes alone decide.
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
        !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (listed->id != 0 && id != listed->id)) {
        return fail(shown + ": nao e a entrada que a listagem mostrou");
    }
    HeldDirectory held;
    held.path_ = shown;
    held.handle_ = reinterpret_cast<std::intptr_t>(handle.release());
    return held;
}

// The access list is turned into a descriptor before anything is created, so a list that cannot be
// converted leaves no folder behind. The new handle has the forList rights.
Result<HeldDirectory> HeldDirectory::makeChild(const std::string& name,
                                               const std::string& accessList) const {
    const std::string shown = childPath(path_, name);
    if (handle_ == -1)
        return fail("mkdir " + shown + ": pasta nao aberta");
    auto descriptor = windows::securityDescriptorFrom(accessList);
    if (!descriptor)
        return fail(descriptor.error());
    // FILE_CREATE fails on anything that has the name, a link included: nothing that stood is
    // ever taken for the new folder, and its list is its own from the first moment.
    DWORD error = ERROR_SUCCESS;
    auto handle = windows::openInside(windows::fromStored(handle_), toWide(name),
                                      windows::InsideRequest{.access = accessFor(Purpose::forList),
                                                             .disposition = FILE_CREATE,
                                                             .options = FILE_DIRECTORY_FILE,
                                                             .descriptor = descriptor->get()},
                                      error);
    if (!handle)
        return fail(windows::systemError("mkdir " + shown, error));
    HeldDirectory held;
    held.path_ = shown;
    held.handle_ = reinterpret_cast<std::intptr_t>(handle.release());
    return held;
}

// May be called repeatedly: -1 marks a closed directory, and the other methods that use the handle
// test for it.
void HeldDirectory::close() {
    if (handle_ != -1)
        CloseHandle(windows::fromStored(handle_));
    handle_ = -1;
}

Result<FileIdentity> HeldDirectory::identity() const {
    BY_HANDLE_FILE_INFORMATION info{};
    if (handle_ == -1 || !GetFileInformationByHandle(windows::fromStored(handle_), &info))
        return fail(lastError("stat " + path_));
    // The volume serial goes with the index because a file index is unique only within its volume.
    return FileIdentity{info.dwVolumeSerialNumber,
                        (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

// False means "not shown to match": a closed handle, a descriptor that cannot be read and a list
// that cannot be converted all give it, just as a real difference does.
bool HeldDirectory::carries(const std::string& accessList) const {
    if (handle_ == -1)
        return false;
    const auto have = descriptorOf(windows::fromStored(handle_));
    const auto want = windows::securityDescriptorFrom(accessList);
    return have && want && sameDescriptor(have->get(), want->get());
}

Status HeldDirectory::applyAccess(const std::string& accessList) {
    if (handle_ == -1)
        return fail("acesso de " + path_ + ": pasta nao aberta");
    // Setting an owner other than the caller takes the restore privilege. The object lives to the
    // end of the method, so it covers the call below.
    const windows::ThreadPrivileges privileges({SE_TAKE_OWNERSHIP_NAME, SE_RESTORE_NAME});
    return windows::setOwnerAndAccess(windows::fromStored(handle_), accessList, path_);
}

Status HeldDirectory::moveTo(const HeldDirectory& folder, const std::string& name) {
    const std::string destination = childPath(folder.path_, name);
    if (handle_ == -1 || folder.handle_ == -1)
        return fail("move " + path_ + ": pasta nao aberta");
    if (auto moved = windows::renameByHandle(windows::fromStored(handle_),
                                             windows::fromStored(folder.handle_), toWide(name),
                                             path_ + " to " + destination);
        !moved) {
        return moved;
    }
    // Changed only after the rename succeeded, so a failed move leaves the old path in place. The
    // handle needs no reopening: it follows the directory, not its name.
    path_ = destination;
    return {};
}

Result<std::vector<std::string>> HeldDirectory::entries() const {
    if (handle_ == -1)
        return fail("list " + path_ + ": pasta nao aberta");
    std::vector<std::string> names;
    for (const std::wstring& name : windows::namesIn(windows::fromStored(handle_)))
        names.push_back(toUtf8(name));
    return names;
}

Status HeldDirectory::moveEntryInto(const std::string& name,
                                    const HeldDirectory& destination) const {
    const std::string from = childPath(path_, name);
    if (handle_ == -1 || destination.handle_ == -1)
        return fail("move " + from + ": pasta nao aberta");
    // The entry is opened relative to this held folder and must be the one its listing shows,
    // not a link (which Wine could only open by following it), and renamed relative to the
    // destination's handle: both folders are held, and neither is reached by a path.
    const std::wstring wide = toWide(name);
    std::optional<windows::ListedEntry> listed;
    // The match is exact, case included: "Setup.exe" does not find "setup.exe". Moving the entry
    // out is fine because the listing is a temporary that is dropped after the loop.
    for (windows::ListedEntry& entry : windows::listingOf(windows::fromStored(handle_))) {
        if (entry.name == wide)
            listed = std::move(entry);
    }
    if (!listed)
        return fail(from + ": nao existe");
    if (listed->attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return fail(from + ": e um link; fica onde esta");
    DWORD error = ERROR_SUCCESS;
    // DELETE is for the rename at the end, FILE_READ_ATTRIBUTES for the check just below.
    auto entry = windows::openInside(windows::fromStored(handle_), wide,
                                     DELETE | FILE_READ_ATTRIBUTES, error);
    if (!entry)
        return fail(windows::systemError("open " + from, error));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(entry.get(), &info))
        return fail(lastError("stat " + from));
    // Unlike openChild, this has no test for a directory: files and folders may both be moved. The
    // entry keeps its name in the destination.
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
        (listed->id != 0 &&
         ((std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow) != listed->id)) {
        return fail(from + ": nao e a entrada que a listagem mostrou; fica onde esta");
    }
    return windows::renameByHandle(entry.get(), windows::fromStored(destination.handle_), wide,
                                   from + " to " + destination.path_);
}

Status HeldDirectory::flush() const {
    if (handle_ == -1)
        return fail("flush " + path_ + ": pasta nao aberta");
    if (auto flushed = windows::flushFolder(windows::fromStored(handle_)); !flushed)
        return fail(wrapError("%s: %w", path_, flushed.error()));
    return {};
}

// Nothing here empties the folder first. On failure the handle stays open and the object can still
// be used; on success it ends closed, as after close().
Status HeldDirectory::removeEmpty() {
    if (handle_ == -1)
        return fail("remove " + path_ + ": pasta nao aberta");
    if (auto removed = windows::deleteByHandle(windows::fromStored(handle_), path_); !removed)
        return removed;
    close();  // the name goes once the handle is closed
    return {};
}

// Looks up by path, so the answer holds only for the moment of the call. Any failure to read the
// attributes is reported as missing, not just an absent name.
EntryType entryTypeAt(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(toWide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return EntryType::missing;
    // Tested before the directory bit because a junction carries both attributes and would
    // otherwise pass for a plain folder.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return EntryType::link;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? EntryType::directory : EntryType::other;
}

}  // namespace quelvar::platform
