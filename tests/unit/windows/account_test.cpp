// The account this process runs as, as the portable side names it.
#include <windows.h>
// after windows.h, which it needs
#include <sddl.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "platform/account.hpp"
#include "platform/windows/handles.hpp"
#include "platform/windows/text_conversion.hpp"

namespace {

namespace platform = quelvar::platform;
using quelvar::platform::windows::LocalPtr;
using quelvar::platform::windows::toWide;

TEST(ProcessUser, IsTheSidTheUsersNameLooksUpTo) {
    const auto sid = platform::processUserSid();
    ASSERT_TRUE(sid) << sid.error().text();
    EXPECT_TRUE(std::regex_match(*sid, std::regex("S-1-[0-9]+(-[0-9]+)+"))) << *sid;
    // The user's name looks up to the same SID; the token's owner, which an elevated
    // administrator's token sets to Administrators, would not.
    wchar_t name[256];
    DWORD nameSize = 256;
    ASSERT_TRUE(GetUserNameW(name, &nameSize));
    BYTE account[SECURITY_MAX_SID_SIZE];
    DWORD accountSize = sizeof account;
    wchar_t domain[256];
    DWORD domainSize = 256;
    SID_NAME_USE use{};
    if (!LookupAccountNameW(nullptr, name, account, &accountSize, domain, &domainSize, &use))
        GTEST_SKIP() << "the system cannot look its user up: " << GetLastError();
    PSID expected = nullptr;
    ASSERT_TRUE(ConvertStringSidToSidW(toWide(*sid).c_str(), &expected));
    const LocalPtr<void> held(expected);
    EXPECT_TRUE(EqualSid(expected, account)) << *sid;
}

// Only one person's account may be the agents': the system's lookup tells it from a group, an
// alias or a well-known account, and a text that is no SID is an error, not a "no".
TEST(UserAccount, OnlyAPersonsAccountIsOne) {
    const auto self = platform::processUserSid();
    ASSERT_TRUE(self) << self.error().text();
    const auto own = platform::isUserAccount(*self);
    ASSERT_TRUE(own) << own.error().text();
    EXPECT_TRUE(*own) << *self;
    for (const char* group : {"S-1-5-32-545", "S-1-5-32-544", "S-1-1-0", "S-1-5-11"}) {
        const auto answer = platform::isUserAccount(group);
        EXPECT_TRUE(!answer || !*answer) << group;
    }
    EXPECT_FALSE(platform::isUserAccount("S-1-5-21-x").has_value());
}

}  // namespace
