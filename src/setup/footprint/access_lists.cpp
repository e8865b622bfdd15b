#include "setup/footprint/access_lists.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/text_format.hpp"

namespace quelvar::access {
namespace {

// The rights the lists give, spelt out (FA, full control, is the only alias used).
// Read and execute: list or read, traverse or run, attributes, extended attributes, the list.
constexpr const char* kReadExecute = "0x1200a9";
// On a folder itself: read and execute, and add files (0x2) and folders (0x4); no DELETE, no
// FILE_DELETE_CHILD, no WRITE_DAC.
constexpr const char* kListAndAdd = "0x1200af";
// Modify: read, write, execute, delete; no WRITE_DAC, no WRITE_OWNER.
constexpr const char* kModify = "0x1301bf";
// Read, write and delete (to replace the file by a rename), without execute.
constexpr const char* kReadWriteDelete = "0x13019f";

// The fields of a SID text: "S", "1", the authority, then the subauthorities.
std::vector<std::string_view> fieldsOf(std::string_view sid) {
    std::vector<std::string_view> fields;
    for (std::size_t start = 0;;) {
        const std::size_t dash = sid.find('-', start);
        fields.push_back(sid.substr(start, dash - start));
        if (dash == std::string_view::npos)
            return fields;
        start = dash + 1;
    }
}

bool isNumber(std::string_view field, std::size_t maxDigits) {
    return !field.empty() && field.size() <= maxDigits &&
           std::all_of(field.begin(), field.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::uint64_t numberOf(std::string_view field) {
    std::uint64_t value = 0;
    for (char c : field)
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    return value;
}

const char* groupOf(FolderOrigin origin) {
    return origin == FolderOrigin::kMadeHere ? "BA" : "SY";
}

}  // namespace

Result<AgentAccount> AgentAccount::from(std::string_view sid) {
    const auto refused = [&](std::string_view why) {
        return fail(sprintf("the agents' account %q: %s", sid, why));
    };
    // At most 15 subauthorities of 32 bits after a 48-bit authority, as Windows has them.
    const std::vector<std::string_view> fields = fieldsOf(sid);
    if (fields.size() < 4 || fields.size() > 18 || fields[0] != "S" || fields[1] != "1" ||
        !isNumber(fields[2], 15)) {
        return refused("not a SID");
    }
    for (std::size_t i = 3; i < fields.size(); ++i) {
        if (!isNumber(fields[i], 10) || numberOf(fields[i]) > UINT32_MAX)
            return refused("not a SID");
    }
    // An account, never a group: only the NT authority's service accounts (SYSTEM, LocalService,
    // NetworkService), its domain and local accounts (21) and its service accounts (80). The
    // well-known groups (Everyone, Authenticated Users, Interactive, the BUILTIN aliases) all lie
    // outside these.
    if (numberOf(fields[2]) != 5)
        return refused("not an account");
    const std::uint64_t kind = numberOf(fields[3]);
    const bool serviceAccount = fields.size() == 4 && (kind == 18 || kind == 19 || kind == 20);
    const bool domainAccount = kind == 21 && fields.size() == 8;
    const bool virtualServiceAccount = kind == 80 && fields.size() > 4;
    if (!serviceAccount && !domainAccount && !virtualServiceAccount)
        return refused("not an account");
    // A domain's groups of every user, guest and machine have the domain's form too.
    if (domainAccount) {
        const std::uint64_t rid = numberOf(fields.back());
        if (rid == 513 || rid == 514 || rid == 515)
            return refused("a group of every user of a domain");
    }
    return AgentAccount(std::string(sid));
}

std::string programFor(const AgentAccount& agents) {
    const std::string& a = agents.sid();
    return std::string("O:BAG:SYD:P(A;;FA;;;BA)(A;;FA;;;SY)") + "(A;;" + kReadExecute + ";;;" + a +
           ")(A;;" + kReadExecute + ";;;BU)";
}

// CREATOR OWNER rather than an inheritable grant to the account: an inheritable grant would give
// the account Modify on everything made inside, the programs and setup copy in the moment between
// their making and their own list, and any file an administrator places there later and does not
// protect. With CREATOR OWNER, what the account makes is its own (Windows puts the maker's SID in
// the entry), and what an administrator makes is the administrators' (they already hold it all).
std::string installFolderFor(const AgentAccount& agents, FolderOrigin origin) {
    const std::string& a = agents.sid();
    return std::string("O:BAG:") + groupOf(origin) + "D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)" +
           "(A;OICI;" + kReadExecute + ";;;BU)(A;;" + kListAndAdd + ";;;" + a + ")(A;OICIIO;" +
           kModify + ";;;CO)";
}

// CREATOR OWNER for the same reason: the setup's log and its other files there stay closed to
// the account. No other user needs to see the folder at all: it holds the host's credential and
// the account's state, and its names and times would tell when the agent works.
std::string dataFolderFor(const AgentAccount& agents, FolderOrigin origin) {
    const std::string& a = agents.sid();
    return std::string("O:BAG:") + groupOf(origin) + "D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)" +
           "(A;;" + kListAndAdd + ";;;" + a + ")(A;OICIIO;" + kModify + ";;;CO)";
}

std::string configFileFor(const AgentAccount& agents) {
    return std::string("O:BAG:SYD:P(A;;FA;;;BA)(A;;FA;;;SY)(A;;") + kReadWriteDelete + ";;;" +
           agents.sid() + ")";
}

// Here an inheritable grant to the account rather than CREATOR OWNER: every chunk is the
// account's data, including those an earlier account or an administrator's copy made, which the
// agent must still be able to delete when the store shrinks.
std::string chunkFolderFor(const AgentAccount& agents) {
    const std::string& a = agents.sid();
    return std::string("O:BAG:SYD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;;") + kListAndAdd + ";;;" +
           a + ")(A;OICIIO;" + kModify + ";;;" + a + ")";
}

namespace {

// `base` entries (administrators, SYSTEM, maybe Users) marked inherited, then the account's.
ContentLists contents(const AgentAccount& agents, bool usersRead) {
    const std::string& a = agents.sid();
    const std::string users = usersRead ? std::string("(A;ID;") + kReadExecute + ";;;BU)" : "";
    const std::string usersInheriting =
        usersRead ? std::string("(A;OICIID;") + kReadExecute + ";;;BU)" : "";
    return {
        .folders = "O:BAG:SYD:AI(A;OICIID;FA;;;BA)(A;OICIID;FA;;;SY)" + usersInheriting +
                   "(A;OICIID;" + kModify + ";;;" + a + ")",
        .files = "O:BAG:SYD:AI(A;ID;FA;;;BA)(A;ID;FA;;;SY)" + users + "(A;ID;" + kModify + ";;;" +
                 a + ")",
    };
}

}  // namespace

ContentLists installFolderContentsFor(const AgentAccount& agents) {
    return contents(agents, true);
}

ContentLists dataFolderContentsFor(const AgentAccount& agents) {
    return contents(agents, false);
}

ContentLists chunkFolderContentsFor(const AgentAccount& agents) {
    return contents(agents, false);
}

}  // namespace quelvar::access
