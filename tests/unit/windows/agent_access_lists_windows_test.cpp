// What the lists for the agents' one account allow, by AccessCheck against three tokens: another
// ordinary user, the agents' account and an elevated administrator. Wine runs everything as one
// user, so the test user plays both ordinary roles: with Administrators made deny-only, it is the
// agents' account when the lists are built for its own SID, and any other user when they are
// built for a SID that is not its own.
#include <windows.h>

#include <sddl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/windows/handles.hpp"
#include "platform/windows/security_descriptor.hpp"
#include "setup/footprint/access_lists.hpp"
#include "unit/windows/test_support.hpp"

namespace quelvar {
namespace {

using platform::windows::LocalPtr;
using platform::windows::UniqueHandle;

// The SID of the user this process runs as.
std::string ownSid() {
    UniqueHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put()))
        return {};
    BYTE buffer[SECURITY_MAX_SID_SIZE + sizeof(TOKEN_USER)];
    DWORD size = 0;
    if (!GetTokenInformation(token.get(), TokenUser, buffer, sizeof buffer, &size))
        return {};
    char* text = nullptr;
    if (!ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text))
        return {};
    const LocalPtr<char> owned(text);
    return text;
}

// The list Windows gives what `owner` makes in a folder with the list `parent`. Wine computes no
// inheritance, so it is done here by Windows' rules: for a file, the entries marked OI arrive; for
// a folder, those marked CI arrive still inheritable and those marked OI only arrive inherit-only
// for the files below it; every arrived entry is marked ID, and a CREATOR OWNER entry arrives for
// the maker (plus, in a folder, itself inherit-only to go on down).
std::string madeInside(const std::string& parent, const std::string& owner, bool folder) {
    std::string dacl;
    for (std::size_t open = parent.find('(', parent.find("D:")); open != std::string::npos;
         open = parent.find('(', open + 1)) {
        const std::string ace = parent.substr(open + 1, parent.find(')', open) - open - 1);
        const std::size_t f1 = ace.find(';');
        const std::size_t f2 = ace.find(';', f1 + 1);
        const std::size_t f3 = ace.find(';', f2 + 1);
        const std::string flags = ace.substr(f1 + 1, f2 - f1 - 1);
        const std::string rights = ace.substr(f2 + 1, f3 - f2 - 1);
        const std::string sid = ace.substr(ace.rfind(';') + 1);
        const bool oi = flags.find("OI") != std::string::npos;
        const bool ci = flags.find("CI") != std::string::npos;
        const auto entry = [&](const std::string& entryFlags, const std::string& who) {
            dacl += "(A;" + entryFlags + ";" + rights + ";;;" + who + ")";
        };
        if (!folder) {
            if (oi)
                entry("ID", sid == "CO" ? owner : sid);
        } else if (ci) {
            if (sid == "CO") {
                entry("ID", owner);
                entry(std::string(oi ? "OI" : "") + "CIIOID", "CO");
            } else {
                entry(std::string(oi ? "OI" : "") + "CIID", sid);
            }
        } else if (oi) {
            entry("OIIOID", sid);
        }
    }
    return "O:" + owner + "G:" + owner + "D:AI" + dacl;
}

// What an object of the installation is, and who made it when it takes its list from a folder.
enum class Object {
    kInstallFolder,
    kProgram,
    kLogOfTheAgent,     // a file the agent made in the install folder
    kFileOfAnAdmin,     // a file an administrator made there and left with what it inherited
    kFolderOfTheAgent,  // a folder the agent made in the install folder
    kFileInItsFolder,   // and a file the agent made in that folder
    kDataFolder,
    kStateOfTheAgent,  // a file the agent made in the data folder
    kSetupLog,         // the setup's log there
    kConfig,
    kChunkFolder,
    kChunkOfTheAgent,
    kChunkOfAnAdmin,  // a chunk an administrator's copy (or an earlier account) left
    // What an earlier installation left, once handed over to the account (owned by
    // Administrators, given to the account outright).
    kHandedOverLog,
    kHandedOverState,
    kHandedOverChunk,
    kHandedOverChunkFolder,
};

std::string sddlOf(Object object, const access::AgentAccount& agents) {
    const std::string install = access::installFolderFor(agents, access::FolderOrigin::kMadeHere);
    const std::string data = access::dataFolderFor(agents, access::FolderOrigin::kMadeHere);
    const std::string chunks = access::chunkFolderFor(agents);
    const std::string& agent = agents.sid();
    switch (object) {
        case Object::kInstallFolder:
            return install;
        case Object::kProgram:
            return access::programFor(agents);
        case Object::kLogOfTheAgent:
            return madeInside(install, agent, false);
        case Object::kFileOfAnAdmin:
            return madeInside(install, "BA", false);
        case Object::kFolderOfTheAgent:
            return madeInside(install, agent, true);
        case Object::kFileInItsFolder:
            return madeInside(madeInside(install, agent, true), agent, false);
        case Object::kDataFolder:
            return data;
        case Object::kStateOfTheAgent:
            return madeInside(data, agent, false);
        case Object::kSetupLog:
            return madeInside(data, "BA", false);
        case Object::kConfig:
            return access::configFileFor(agents);
        case Object::kChunkFolder:
            return chunks;
        case Object::kChunkOfTheAgent:
            return madeInside(chunks, agent, false);
        case Object::kChunkOfAnAdmin:
            return madeInside(chunks, "BA", false);
        case Object::kHandedOverLog:
            return access::installFolderContentsFor(agents).files;
        case Object::kHandedOverState:
            return access::dataFolderContentsFor(agents).files;
        case Object::kHandedOverChunk:
            return access::chunkFolderContentsFor(agents).files;
        case Object::kHandedOverChunkFolder:
            return access::chunkFolderContentsFor(agents).folders;
    }
    return {};
}

struct Row {
    const char* what;
    Object object;
    DWORD mask;
    bool otherUser;
    bool agents;
    // The elevated administrator may do everything everywhere.
};

constexpr DWORD kRead = FILE_GENERIC_READ;
constexpr DWORD kWrite = FILE_WRITE_DATA;

const Row kRows[] = {
    {"list the install folder", Object::kInstallFolder, FILE_LIST_DIRECTORY | FILE_TRAVERSE, true,
     true},
    {"add a file (a log, settings) to the install folder", Object::kInstallFolder, FILE_ADD_FILE,
     false, true},
    {"add a folder to the install folder", Object::kInstallFolder, FILE_ADD_SUBDIRECTORY, false,
     true},
    {"rename or delete the install folder", Object::kInstallFolder, DELETE, false, false},
    {"delete what is in the install folder", Object::kInstallFolder, FILE_DELETE_CHILD, false,
     false},
    {"change the install folder's list", Object::kInstallFolder, WRITE_DAC, false, false},
    {"take the install folder", Object::kInstallFolder, WRITE_OWNER, false, false},
    {"change the install folder's attributes", Object::kInstallFolder, FILE_WRITE_ATTRIBUTES, false,
     false},

    {"read and run a program", Object::kProgram, FILE_GENERIC_READ | FILE_GENERIC_EXECUTE, true,
     true},
    {"write a program", Object::kProgram, kWrite, false, false},
    {"append to a program", Object::kProgram, FILE_APPEND_DATA, false, false},
    {"replace (delete or rename) a program", Object::kProgram, DELETE, false, false},
    {"change a program's list", Object::kProgram, WRITE_DAC, false, false},

    {"read the agent's log", Object::kLogOfTheAgent, kRead, true, true},
    {"write the agent's log", Object::kLogOfTheAgent, kWrite | FILE_APPEND_DATA, false, true},
    {"delete or rename the agent's log", Object::kLogOfTheAgent, DELETE, false, true},
    // Its maker owns it, and an owner may always set the list of what it owns.
    {"change the list of the agent's log", Object::kLogOfTheAgent, WRITE_DAC, false, true},
    {"read a file an administrator left", Object::kFileOfAnAdmin, kRead, true, true},
    {"write a file an administrator left", Object::kFileOfAnAdmin, kWrite, false, false},
    {"delete a file an administrator left", Object::kFileOfAnAdmin, DELETE, false, false},
    {"add to the agent's own folder", Object::kFolderOfTheAgent, FILE_ADD_FILE, false, true},
    {"delete the agent's own folder", Object::kFolderOfTheAgent, DELETE, false, true},
    {"write a file in the agent's own folder", Object::kFileInItsFolder, kWrite, false, true},

    {"list the data folder", Object::kDataFolder, FILE_LIST_DIRECTORY, false, true},
    {"add a file to the data folder", Object::kDataFolder, FILE_ADD_FILE, false, true},
    {"rename or delete the data folder", Object::kDataFolder, DELETE, false, false},
    {"delete what is in the data folder", Object::kDataFolder, FILE_DELETE_CHILD, false, false},
    {"change the data folder's list", Object::kDataFolder, WRITE_DAC, false, false},
    {"read the agent's own file in the data folder", Object::kStateOfTheAgent, kRead, false, true},
    {"write the agent's own file in the data folder", Object::kStateOfTheAgent, kWrite, false,
     true},
    {"read the setup's log", Object::kSetupLog, FILE_READ_DATA, false, false},
    {"write the setup's log", Object::kSetupLog, kWrite, false, false},

    {"read config.json", Object::kConfig, kRead, false, true},
    {"write config.json", Object::kConfig, FILE_GENERIC_WRITE, false, true},
    {"replace config.json by a rename", Object::kConfig, DELETE, false, true},
    {"change config.json's list", Object::kConfig, WRITE_DAC, false, false},
    {"take config.json", Object::kConfig, WRITE_OWNER, false, false},

    {"list a chunk folder", Object::kChunkFolder, FILE_LIST_DIRECTORY, false, true},
    {"add a chunk", Object::kChunkFolder, FILE_ADD_FILE, false, true},
    {"add a folder to a chunk folder", Object::kChunkFolder, FILE_ADD_SUBDIRECTORY, false, true},
    {"rename or delete a chunk folder", Object::kChunkFolder, DELETE, false, false},
    {"change a chunk folder's list", Object::kChunkFolder, WRITE_DAC, false, false},
    {"read a chunk", Object::kChunkOfTheAgent, kRead, false, true},
    {"write a chunk", Object::kChunkOfTheAgent, kWrite, false, true},
    {"delete a chunk", Object::kChunkOfTheAgent, DELETE, false, true},
    {"delete a chunk an administrator left", Object::kChunkOfAnAdmin, DELETE, false, true},
    {"write a chunk an administrator left", Object::kChunkOfAnAdmin, kWrite, false, true},

    {"read an earlier log handed over", Object::kHandedOverLog, kRead, true, true},
    {"write an earlier log handed over", Object::kHandedOverLog, kWrite | FILE_APPEND_DATA, false,
     true},
    {"delete an earlier log handed over", Object::kHandedOverLog, DELETE, false, true},
    {"change the list of a file handed over", Object::kHandedOverLog, WRITE_DAC, false, false},
    {"read an earlier state file handed over", Object::kHandedOverState, kRead, false, true},
    {"write an earlier state file handed over", Object::kHandedOverState, kWrite, false, true},
    {"read an earlier chunk handed over", Object::kHandedOverChunk, kRead, false, true},
    {"write an earlier chunk handed over", Object::kHandedOverChunk, kWrite, false, true},
    {"delete an earlier chunk handed over", Object::kHandedOverChunk, DELETE, false, true},
    {"change an earlier chunk's list", Object::kHandedOverChunk, WRITE_DAC, false, false},
    {"take an earlier chunk", Object::kHandedOverChunk, WRITE_OWNER, false, false},
    {"add to an earlier chunk folder handed over", Object::kHandedOverChunkFolder, FILE_ADD_FILE,
     false, true},
};

// A SID of this machine's form that is not the test user's.
constexpr const char* kAnotherAccount = "S-1-5-21-1111111111-2222222222-3333333333-1001";

TEST(AgentAccessLists, OnlyTheAgentsAccountAndAdministratorsWrite) {
    const std::string self = ownSid();
    ASSERT_FALSE(self.empty());
    ASSERT_NE(self, kAnotherAccount);
    const auto asAgents = access::AgentAccount::from(self);
    const auto asAnother = access::AgentAccount::from(kAnotherAccount);
    ASSERT_TRUE(asAgents.has_value()) << self;
    ASSERT_TRUE(asAnother.has_value());
    const UniqueHandle ordinary = testing::impersonationToken(true);
    const UniqueHandle admin = testing::impersonationToken(false);
    ASSERT_TRUE(ordinary && admin);

    const auto allowed = [](const std::string& sddl, HANDLE token, DWORD mask) {
        const auto sd = platform::windows::securityDescriptorFrom(sddl);
        EXPECT_TRUE(sd.has_value()) << sddl;
        return sd && testing::accessAllowed(sd->get(), token, mask);
    };
    for (const Row& row : kRows) {
        const std::string forAnother = sddlOf(row.object, *asAnother);
        const std::string forAgents = sddlOf(row.object, *asAgents);
        EXPECT_EQ(allowed(forAnother, ordinary.get(), row.mask), row.otherUser)
            << "another user: " << row.what << "\n  " << forAnother;
        EXPECT_EQ(allowed(forAgents, ordinary.get(), row.mask), row.agents)
            << "the agents' account: " << row.what << "\n  " << forAgents;
        EXPECT_TRUE(allowed(forAgents, admin.get(), row.mask))
            << "an administrator: " << row.what << "\n  " << forAgents;
    }
}

// The taken-over forms differ from the made ones only in their group, which grants nothing.
TEST(AgentAccessLists, AFolderTakenOverAllowsWhatAMadeOneAllows) {
    const auto agents = access::AgentAccount::from(ownSid());
    ASSERT_TRUE(agents.has_value());
    const UniqueHandle ordinary = testing::impersonationToken(true);
    for (const auto build : {&access::installFolderFor, &access::dataFolderFor}) {
        const std::string made = build(*agents, access::FolderOrigin::kMadeHere);
        const std::string taken = build(*agents, access::FolderOrigin::kTakenOver);
        EXPECT_NE(made, taken);
        const auto madeSd = platform::windows::securityDescriptorFrom(made);
        const auto takenSd = platform::windows::securityDescriptorFrom(taken);
        ASSERT_TRUE(madeSd && takenSd);
        for (const DWORD mask : {DWORD{FILE_LIST_DIRECTORY}, DWORD{FILE_ADD_FILE}, DWORD{DELETE},
                                 DWORD{WRITE_DAC}, DWORD{FILE_DELETE_CHILD}}) {
            EXPECT_EQ(testing::accessAllowed(madeSd->get(), ordinary.get(), mask),
                      testing::accessAllowed(takenSd->get(), ordinary.get(), mask))
                << taken << ": " << mask;
        }
    }
}

}  // namespace
}  // namespace quelvar
