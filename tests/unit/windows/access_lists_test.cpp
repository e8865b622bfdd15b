// What the access lists the program gives allow an ordinary user of the machine. Wine keeps no
// lists on files, but AccessCheck evaluates a descriptor against a token for real: the token here
// is this process's own with Administrators made deny-only, the view of a user who is not an
// administrator (or an administrator's unelevated session).
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/windows/handles.hpp"
#include "platform/windows/security_descriptor.hpp"
#include "setup/footprint/access_lists.hpp"
#include "unit/windows/test_support.hpp"

namespace quelvar {
namespace {

using platform::windows::LocalPtr;
using platform::windows::UniqueHandle;

LocalPtr<void> descriptor(const char* sddl) {
    auto made = platform::windows::securityDescriptorFrom(sddl);
    EXPECT_TRUE(made.has_value()) << sddl;
    return made ? std::move(*made) : LocalPtr<void>();
}

struct Right {
    const char* what;
    DWORD mask;
    bool userHasIt;
};

void expectRights(const char* sddl, PSECURITY_DESCRIPTOR sd, std::initializer_list<Right> rights) {
    const UniqueHandle user = testing::impersonationToken(true);
    const UniqueHandle admin = testing::impersonationToken(false);
    for (const Right& right : rights) {
        EXPECT_EQ(testing::accessAllowed(sd, user.get(), right.mask), right.userHasIt)
            << sddl << ": " << right.what;
        EXPECT_TRUE(testing::accessAllowed(sd, admin.get(), right.mask))
            << sddl << ": administrators, " << right.what;
    }
}

TEST(AccessLists, AProgramIsRunByUsersAndChangedOnlyByAdministrators) {
    const auto sd = descriptor(access::kProgram);
    expectRights(access::kProgram, sd.get(),
                 {{"read and run", FILE_GENERIC_READ | FILE_GENERIC_EXECUTE, true},
                  {"write", FILE_WRITE_DATA, false},
                  {"append", FILE_APPEND_DATA, false},
                  {"delete or rename", DELETE, false},
                  {"change the list", WRITE_DAC, false},
                  {"take ownership", WRITE_OWNER, false},
                  {"change attributes", FILE_WRITE_ATTRIBUTES, false}});
}

TEST(AccessLists, ASharedFolderTakesNewEntriesButNotItsOwnName) {
    const auto sd = descriptor(access::kSharedFolder);
    expectRights(access::kSharedFolder, sd.get(),
                 {{"list", FILE_LIST_DIRECTORY | FILE_TRAVERSE, true},
                  {"add a file", FILE_ADD_FILE, true},
                  {"add a folder", FILE_ADD_SUBDIRECTORY, true},
                  {"delete or rename the folder", DELETE, false},
                  {"delete any child", FILE_DELETE_CHILD, false},
                  {"change the list", WRITE_DAC, false},
                  {"take ownership", WRITE_OWNER, false},
                  {"change attributes", FILE_WRITE_ATTRIBUTES, false}});
}

// What an administrator's setup creates inside a shared folder (the chunk folder on C, say):
// the agent, an ordinary user, may write, rename and delete there, as the install has always
// allowed, but not change the list. Wine cannot compute inheritance (its
// CreatePrivateObjectSecurityEx gives no list at all), so the descriptors are written out as
// Windows' inheritance rules make them from the folder's entries: the inheritable ones arrive
// marked ID, the folder-only grant does not arrive.
TEST(AccessLists, WhatIsInsideASharedFolderIsTheUsers) {
    for (const char* inherited :
         {"O:BAG:SYD:AI(A;ID;FA;;;BA)(A;ID;FA;;;SY)(A;ID;0x1301bf;;;BU)",
          "O:BAG:SYD:AI(A;OICIID;FA;;;BA)(A;OICIID;FA;;;SY)(A;OICIID;0x1301bf;;;BU)"}) {
        const auto child = descriptor(inherited);
        expectRights(inherited, child.get(),
                     {{"read", FILE_GENERIC_READ, true},
                      {"write", FILE_GENERIC_WRITE, true},
                      {"delete or rename", DELETE, true},
                      {"change the list", WRITE_DAC, false}});
    }
}

TEST(AccessLists, AnAdministratorsOnlyFolderIsClosedToUsers) {
    const auto sd = descriptor(access::kAdminsOnlyFolder);
    expectRights(access::kAdminsOnlyFolder, sd.get(),
                 {{"list", FILE_LIST_DIRECTORY, false},
                  {"add a file", FILE_ADD_FILE, false},
                  {"add a folder", FILE_ADD_SUBDIRECTORY, false},
                  {"delete or rename", DELETE, false}});
    // A file staged inside, before its own protected list is set.
    const char* staged = "O:BAG:SYD:AI(A;ID;FA;;;BA)(A;ID;FA;;;SY)";
    const auto child = descriptor(staged);
    expectRights(staged, child.get(),
                 {{"read a staged file", FILE_READ_DATA, false},
                  {"write a staged file", FILE_WRITE_DATA, false}});
}

}  // namespace
}  // namespace quelvar
