// The account the program runs as, and who may do what with a file that holds a secret.
#pragma once

#include <cstddef>
#include <cstdint>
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

// Opens a file that holds a secret: never through a link, and while it is open nobody else may
// write, delete or rename it. Reads its owner and access list through that handle and then,
// through the same handle, its content, so what is judged is what is read. More than `limit`
// bytes is an error, found before they are read.
Result<SecretFile> readSecretFile(const std::string& path, std::size_t limit);

}  // namespace quelvar::platform
