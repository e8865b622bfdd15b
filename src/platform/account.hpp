// The account the program runs as, and who may do what with a file that holds a secret.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace quelvar::platform {

// ---- the account, and a file that holds a secret --------------------------------------------

// The account this process runs as, as a SID text ("S-1-5-18" when the machine's own account,
// LocalSystem, runs it: a management tool's agent).
Result<std::string> processUserSid();

inline constexpr std::string_view kLocalSystemSid = "S-1-5-18";

// Whether `sid` names one person's account (the system's own account lookup says a user's, not a
// group's, an alias's or a well-known one's): the only kind whose logon may start the agents.
Result<bool> isUserAccount(const std::string& sid);

// ---- the desktop user, and a user's own registry --------------------------------------------

// The account logged on at the desktop of this process's session, as a SID text: whose logon
// starts what a wizard install sets to start. Another account than processUserSid's when an
// administrator's credentials elevated the setup over a standard user's shoulder. An error when
// nobody is logged on in the session, or the account cannot be named.
Result<std::string> desktopUserSid();

// Whether the registry of the account `sid` is loaded (HKEY_USERS\<sid>): it is while the user
// is logged on, or anything runs as that account.
bool userRegistryLoaded(const std::string& sid);

// The profile folder of the account `sid` as the machine lists it (administrators alone write
// that list), where the account's registry file (NTUSER.DAT) lies; only the system's own
// variables are expanded in it, never ones our environment could carry. Absent for an account
// without a profile.
Result<std::optional<std::string>> userProfileFolder(const std::string& sid);

// One entry of a file's access list that grants something, with the Windows access mask bits.
struct AccessGrant {
    std::string sid;
    std::string name;  // "DOMAIN\account" when the system can name it; empty otherwise
    std::uint32_t rights = 0;
};

// Who may do what with a file: its owner (who may always change the list) and the entries that
// grant access to the file itself. Deny entries are not listed: a reader judging exposure from
// the grants alone can only err on the side of refusing.
struct FileAccess {
    std::string owner;
    std::string ownerName;
    bool noAccessList = false;  // a missing list lets everyone do everything
    std::vector<AccessGrant> grants;
};

struct SecretFile {
    FileAccess access;
    std::string content;
};

// Opens a file that holds a secret: never through a link, neither at its name nor at any folder
// on the way below the drive root (the path is the administrator's, its folders may not be), and
// while it is open nobody else may write, delete or rename it. Reads its owner and access list
// through that handle and then, through the same handle, its content, so what is judged is what is
// read. More than `limit` bytes is an error, found before they are read.
Result<SecretFile> readSecretFile(const std::string& path, std::size_t limit);

}  // namespace quelvar::platform
