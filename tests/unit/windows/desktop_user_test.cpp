// The token the agent programs and the browser get where no desktop shell can be found: a
// restricted copy of the setup's own. Wine runs every process with the same token whatever it
// is given, but AccessCheck evaluates a descriptor against a token for real, so what the copy
// may do with the agent programs' files is shown here.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

#include "platform/account.hpp"
#include "platform/processes.hpp"
#include "platform/windows/desktop_user.hpp"
#include "platform/windows/handles.hpp"
#include "platform/windows/security_descriptor.hpp"
#include "setup/footprint/access_lists.hpp"
#include "unit/windows/test_support.hpp"

namespace quelvar {
namespace {

using platform::windows::UniqueHandle;

// Whether the descriptor grants a process with this primary token every right in `wanted`.
bool allows(PSECURITY_DESCRIPTOR descriptor, HANDLE primary, DWORD wanted) {
    const UniqueHandle impersonation = testing::impersonationOf(primary);
    EXPECT_TRUE(impersonation) << GetLastError();
    return impersonation && testing::accessAllowed(descriptor, impersonation.get(), wanted);
}

TEST(RestrictedCopy, MayRunTheAgentProgramsButNeverChangeThem) {
    // The agent programs' own list: users read and run them, administrators change them.
    const auto sd = platform::windows::securityDescriptorFrom(access::kProgram);
    ASSERT_TRUE(sd) << sd.error().text();
    auto restricted = platform::windows::restrictedCopyOfOwnToken();
    ASSERT_TRUE(restricted) << restricted.error().text();
    UniqueHandle own;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY, own.put()));

    EXPECT_TRUE(allows(sd->get(), own.get(), FILE_GENERIC_WRITE)) << "the setup's own may";
    EXPECT_FALSE(allows(sd->get(), restricted->get(), FILE_GENERIC_WRITE));
    EXPECT_FALSE(allows(sd->get(), restricted->get(), DELETE));
    EXPECT_FALSE(allows(sd->get(), restricted->get(), WRITE_DAC));
    EXPECT_TRUE(allows(sd->get(), restricted->get(), FILE_GENERIC_READ | FILE_GENERIC_EXECUTE));
}

// (The copy is also lowered to medium integrity; Wine accepts the call but keeps its one level,
// so that part is for Windows to show.)
TEST(RestrictedCopy, IsNoMemberOfAdministrators) {
    auto restricted = platform::windows::restrictedCopyOfOwnToken();
    ASSERT_TRUE(restricted) << restricted.error().text();

    std::vector<std::byte> admins(SECURITY_MAX_SID_SIZE);
    DWORD sidSize = SECURITY_MAX_SID_SIZE;
    ASSERT_TRUE(CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins.data(), &sidSize));
    UniqueHandle impersonation;
    ASSERT_TRUE(DuplicateToken(restricted->get(), SecurityImpersonation, impersonation.put()));
    BOOL member = TRUE;
    ASSERT_TRUE(CheckTokenMembership(impersonation.get(), admins.data(), &member));
    EXPECT_FALSE(member);
}

// Whose token a child gets, by what can be found: a copy of our own account's token only on a
// desktop of our own account, never on another's (an administrator elevated over a standard
// user's shoulder), whatever else fails.
TEST(DesktopUserChoice, NeverOurAccountOnAnotherAccountsDesktop) {
    using platform::TokenSource;
    using platform::windows::DesktopUser;
    using Source = std::function<Result<DesktopUser>()>;
    const auto found = [](TokenSource source) -> Source {
        return [source]() -> Result<DesktopUser> {
            DesktopUser user;
            user.source = source;
            return user;
        };
    };
    const Source missing = []() -> Result<DesktopUser> { return fail("nada"); };
    const struct {
        const char* name;
        bool shell;
        bool system;
        bool sessionUser;
        bool desktopIsOurs;
        std::optional<TokenSource> expected;  // none: no child can be started
    } cases[] = {
        {"the shell, found", true, false, false, false, TokenSource::kShellUser},
        {"no shell, our desktop", false, false, false, true, TokenSource::kRestrictedCopy},
        {"no shell, another account's desktop", false, false, false, false, std::nullopt},
        {"SYSTEM, a user logged on", false, true, true, false, TokenSource::kSessionUser},
        {"SYSTEM, nobody logged on", false, true, false, true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool copied = false;
        const auto chosen = platform::windows::chooseDesktopUser({
            .shellUser = c.shell ? found(TokenSource::kShellUser) : missing,
            .runsAsSystem = [&] { return c.system; },
            .sessionUser = c.sessionUser ? found(TokenSource::kSessionUser) : missing,
            .sessionIsOurAccount = [&] { return c.desktopIsOurs; },
            .restrictedCopy =
                [&] {
                    copied = true;
                    return found(TokenSource::kRestrictedCopy)();
                },
        });
        EXPECT_EQ(chosen ? std::optional(chosen->source) : std::nullopt, c.expected);
        EXPECT_EQ(copied, c.expected == TokenSource::kRestrictedCopy);
    }
}

// Under Wine every process runs as the one user: the session's account, found by its name, is
// ours, so the copy is what the agents get where no shell is found.
TEST(DesktopUserChoice, TellsThatTheSessionIsOurAccount) {
    EXPECT_TRUE(platform::windows::sessionIsOurAccount());
}

// The desktop user's SID is what the autostart values are written for, its registry and profile
// where an uninstall finds them: under Wine, ours, loaded, in the profile list.
TEST(DesktopUserChoice, FindsTheDesktopUsersRegistryAndProfile) {
    const auto desktop = platform::desktopUserSid();
    ASSERT_TRUE(desktop.has_value()) << desktop.error().text();
    EXPECT_EQ(*desktop, platform::processUserSid().value_or(""));
    EXPECT_TRUE(platform::userRegistryLoaded(*desktop));
    EXPECT_FALSE(platform::userRegistryLoaded("QuelvarSetup-" + *desktop));
    const auto profile = platform::userProfileFolder(*desktop);
    ASSERT_TRUE(profile.has_value()) << profile.error().text();
    ASSERT_TRUE(profile->has_value());
    EXPECT_TRUE((*profile)->starts_with("C:\\users\\")) << **profile;
    EXPECT_EQ(platform::userProfileFolder("S-1-5-21-9-9-9-4242").value_or("x"), std::nullopt);
}

}  // namespace
}  // namespace quelvar
