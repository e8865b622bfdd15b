// Folders the program trusts, and files and folders held open while they are checked and
// placed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "platform/file_entries.hpp"

namespace quelvar::platform {

// ---- folders the program trusts, and protected placement ----------------------------------
//
// The program runs elevated but works in folders that ordinary users may write in. What it
// places there for elevated use must be unchangeable by them from before it is checked until it
// stands in its place, and no link a user planted may redirect what the program creates, writes
// or deletes. Owners and access lists are given as SDDL texts (Windows' own notation).

// What stands at a path, judged without following a link there.
enum class EntryType { missing, directory, link, other };
EntryType entryTypeAt(const std::string& path);

// A real directory (never reached through a link) held open without delete sharing: while held,
// nobody can rename it or put another in its place. How much is asked for decides who else may
// keep it open: a process whose working directory it is (a console window) holds it without
// admitting DELETE, so opening `forMove` fails then, while `forList` and `forAccess` succeed.
class HeldDirectory {
  public:
    enum class Purpose {
        forList,    // list it and read its owner and list
        forAccess,  // also set its owner and list
        forMove,    // also rename or delete it
    };
    static Result<HeldDirectory> open(const std::string& path, Purpose purpose);
    // A folder of the system's that the installation's folders stand in and that users cannot
    // redirect (`C:\`, `C:\ProgramData`), held for listing; made by its path when missing, which
    // only a test's folders are. Everything made, renamed or removed in it goes through it.
    static Result<HeldDirectory> openRoot(const std::string& path);

    HeldDirectory() = default;
    HeldDirectory(HeldDirectory&& other) noexcept
        : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, -1)) {}
    HeldDirectory& operator=(HeldDirectory&& other) noexcept {
        if (this != &other) {
            close();
            path_ = std::move(other.path_);
            handle_ = std::exchange(other.handle_, -1);
        }
        return *this;
    }
    HeldDirectory(const HeldDirectory&) = delete;
    HeldDirectory& operator=(const HeldDirectory&) = delete;
    ~HeldDirectory() { close(); }

    // Where the directory is now.
    const std::string& path() const { return path_; }
    Result<FileIdentity> identity() const;
    // Its owner's SID as text, read through the handle (Wine makes one up).
    Result<std::string> owner() const;
    // Whether its owner, group and list, read back through the handle, are exactly those of
    // `accessList` (false wherever they cannot be read faithfully, as under Wine).
    bool carries(const std::string& accessList) const;
    // Sets owner, group and list (inheritance off) through the handle; nothing below changes.
    Status applyAccess(const std::string& accessList);
    // Renames the held directory to `name` inside the held directory `folder`, relative to its
    // handle (whatever stands at the folder's path since it was held); never replaces anything.
    Status moveTo(const HeldDirectory& folder, const std::string& name);
    // The names inside, read through the handle.
    Result<std::vector<std::string>> entries() const;
    // Moves the entry `name` of this directory into `destination` under the same name, by
    // handle on both sides: never through a link (a link is refused and stays), never over
    // anything already there.
    Status moveEntryInto(const std::string& name, const HeldDirectory& destination) const;
    // Deletes the held directory (held `forMove`); fails when anything is left inside.
    Status removeEmpty();
    // Has what changed in this directory (an entry removed, renamed or made) on the disk before
    // returning, so that a record written after it never outlives the change in a power cut.
    Status flush() const;
    // An entry of this directory as the directory itself shows it: what it is, and its file
    // index (a link's own, never its target's).
    struct EntrySeen {
        std::string name;
        EntryType type = EntryType::other;
        std::optional<std::uint64_t> index;
    };

    // ---- below the held directory ----------------------------------------------------------
    // Each takes one name (never a path), reaches the entry from this handle alone and judges it
    // by what this directory's listing shows: a link is never entered, written or read through,
    // and nothing put at the name after the listing is taken for what was listed. While this
    // directory is held, nobody can rename it or put another in its place, so no folder on the
    // way can be swapped either.

    // What stands at `name` here (a link as itself); `missing` when nothing does.
    EntryType entryType(const std::string& name) const;
    // The sub-directory `name`, held as `open` holds one; a link or a file there is refused.
    Result<HeldDirectory> openChild(const std::string& name, Purpose purpose) const;
    // Makes the sub-directory `name` with `accessList` given in the same call and holds it (for
    // listing); fails when anything, a link included, already has the name.
    Result<HeldDirectory> makeChild(const std::string& name, const std::string& accessList) const;
    // Removes the entry `name` with everything below it, as removeEntriesWhere does (a link goes
    // itself); a missing entry counts as removed. The result is what stayed.
    std::vector<TreeLeftover> removeEntry(const std::string& name) const;
    // Deletes the file `name` (a link there goes as itself); a missing entry counts as removed. A
    // folder at the name is refused and stays, with everything in it: what a user made under a
    // file's name is never taken for that file.
    Status removeFile(const std::string& name) const;
    // The plain file `name` (no link, one name), read whole; more than `limit` bytes is an error.
    Result<std::string> readFile(const std::string& name,
                                 std::size_t limit = std::numeric_limits<std::size_t>::max()) const;
    // The size in bytes of the plain file `name` (no link, one name), read without opening it
    // for its data: a program that runs stays as it is.
    Result<std::uint64_t> fileSize(const std::string& name) const;
    // Replaces the file `name` as a whole: the bytes go to a new file under a random temporary
    // name, are flushed to disk, and that file takes the name (a link standing there is replaced
    // as itself). A reader sees the old content or the new, never a part. With `accessList`, the
    // new file gets it in the call that makes it (owner and protected list); otherwise what the
    // folder passes down.
    Status writeFile(const std::string& name, std::string_view bytes,
                     const std::string& accessList = {}) const;
    // Has the data of the plain file `name` (no link, one name) on disk before returning, so that
    // a rename that follows cannot outlive a power cut pointing at a file with no data. Fails
    // while anything still writes it.
    Status flushFile(const std::string& name) const;
    // Appends `bytes` in one write to the plain file `name`, made when missing; a link, a folder or
    // a file with a second name at the name is refused and stays as it is.
    Status appendToFile(const std::string& name, std::string_view bytes) const;
    // Removes each entry that `take` chooses, with everything below it as removeTree does, each
    // entry opened relative to the folder that holds it, from this one down, never by a path.
    // All from one listing: a folder that users may fill costs one listing, not one per entry.
    // `removed` hears each entry that went whole; the result is what stayed.
    std::vector<TreeLeftover> removeEntriesWhere(
        const std::function<bool(const EntrySeen&)>& take,
        const std::function<void(const std::string&)>& removed) const;
    // Gives every entry below this folder that carries only what a folder passed down to it (no
    // protected list of its own owned by Administrators or SYSTEM: never a program's,
    // config.json's or a chunk folder's; a user's own protected list is replaced) the list
    // `access` names for its kind, owner included, each reached from the handle of the folder
    // that lists it, never by a path; a link is neither changed nor entered. What a folder's list
    // passes down reaches only what is made after it is set: this hands over what was already
    // there (an earlier folder's entries moved in, files an earlier account made). The result is
    // what could not be given its list.
    struct PassedDown {
        std::string forFolders;
        std::string forFiles;
        // Entries of this folder itself (names) that keep what they have.
        std::vector<std::string> leaveAsTheyAre;
    };
    std::vector<TreeLeftover> passAccessDown(const PassedDown& access) const;
    void close();

  private:
    friend class HeldFile;
    std::string path_;
    std::intptr_t handle_ = -1;
};

// A plain file held open so that, while held, nobody else may write, delete or rename it (the
// sharing mode admits readers only). What is checked through it is what is placed.
class HeldFile {
  public:
    // Refuses a link, a directory, and a file with more than one name.
    static Result<HeldFile> open(const std::string& path);

    HeldFile() = default;
    HeldFile(HeldFile&& other) noexcept
        : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, -1)) {}
    HeldFile& operator=(HeldFile&& other) noexcept {
        if (this != &other) {
            close();
            path_ = std::move(other.path_);
            handle_ = std::exchange(other.handle_, -1);
        }
        return *this;
    }
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
    ~HeldFile() { close(); }

    // Where the file is now.
    const std::string& path() const { return path_; }
    // Where it is on its volume, through the handle; a rename keeps it.
    Result<FileIdentity> identity() const;
    // Its owner's SID as text, read through the handle (Wine makes one up).
    Result<std::string> owner() const;
    // Sets owner and access list (inheritance off) through the handle.
    Status applyAccess(const std::string& accessList);
    // The Authenticode signature of the held file, verified by Windows through the handle, and
    // the common name (CN) of the signing certificate's subject.
    Result<std::string> verifiedSigner() const;
    // Renames the held file to `name` inside the held directory `folder`, relative to its handle
    // (whatever stands at the folder's path since it was held), replacing a file there; the file
    // stays held.
    Status moveTo(const HeldDirectory& folder, const std::string& name);
    // Lets the file go.
    void close();

  private:
    std::string path_;
    std::intptr_t handle_ = -1;
};

// BUILTIN\Administrators, the owner of what an elevated program makes (SYSTEM's is in account.hpp).
inline constexpr std::string_view kAdministratorsSid = "S-1-5-32-544";

// For tests: the owner and access list this program last gave a file or directory, in SDDL;
// absent where the system cannot tell them faithfully (Windows answers for its own descriptors,
// in its own normal form, and Wine makes them up).
std::optional<std::string> appliedAccessList(const std::string& path);

}  // namespace quelvar::platform
