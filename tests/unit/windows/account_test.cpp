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

}  // namespace
