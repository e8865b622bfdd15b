// Whose token a child that must not run elevated is started with: the interactive desktop
// user's, as the agent programs run at that user's next logon and as a browser the user opened
// would run.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>

#include "base/error.hpp"
#include "platform/processes.hpp"
#include "platform/windows/handles.hpp"

namespace quelvar::platform::windows {

// An environment block made by CreateEnvironmentBlock, released by DestroyEnvironmentBlock.
struct EnvironmentBlockDeleter {
    void operator()(void* block) const noexcept;
};
using EnvironmentBlock = std::unique_ptr<void, EnvironmentBlockDeleter>;

// How to start a child as the desktop user. Exactly one of `parent` and `token` is set.
struct DesktopUser {
    TokenSource source = TokenSource::kSetup;
    // A process (opened with PROCESS_CREATE_PROCESS and PROCESS_DUP_HANDLE) that becomes the
    // child's parent: the child takes its token, and inherits handles from it, not from us.
    UniqueHandle parent;
    // A primary token for CreateProcessAsUserW.
    UniqueHandle token;
    // The user's own variables when the child runs as another account; empty: ours.
    EnvironmentBlock environment;
};

// The desktop user, found in this order:
//  1. the shell of our session (GetShellWindow), when its token is not elevated: the child
//     becomes the shell's child. An elevated administrator lacks the privilege to start a
//     process with another token (SeAssignPrimaryTokenPrivilege), but may start one under a
//     parent of its own choosing, which lends the child its token.
//  2. when we run as SYSTEM (a management tool started us): the user of our session, else of
//     the console session (WTSQueryUserToken, which only SYSTEM may call), when not elevated.
//  3. otherwise, when we are an ordinary administrator whose shell cannot be found (it is
//     restarting, or another shell runs) on a desktop of our own account: a restricted copy of
//     our own token, which is what UAC's own filter makes of it. On another account's desktop
//     (elevated over a standard user's shoulder, whose shell is opened with SeDebugPrivilege)
//     never: that copy would be the administrator, driven by the user; an error instead, and
//     the page's address is shown to the user, the agents left to their next logon.
// An error when we run as SYSTEM and nobody is logged on: nobody could see a browser, and the
// agent programs start from their autostart values at the next logon, as that user. Starting
// them meanwhile with some token no logon ever makes would help no one.
Result<DesktopUser> desktopUser();

// The order above over its sources, which tests replace.
struct DesktopUserSources {
    std::function<Result<DesktopUser>()> shellUser;
    std::function<bool()> runsAsSystem;
    std::function<Result<DesktopUser>()> sessionUser;
    std::function<bool()> sessionIsOurAccount;
    std::function<Result<DesktopUser>()> restrictedCopy;
};
Result<DesktopUser> chooseDesktopUser(const DesktopUserSources& sources);

// The pieces, each on its own (for tests and for desktopUser).
Result<DesktopUser> shellUser();
Result<DesktopUser> restrictedCopy();
// Whether the account logged on in our session is the one we run as; false when either cannot
// be told.
bool sessionIsOurAccount();
// As a child of the process `processId` (which must allow PROCESS_CREATE_PROCESS and
// PROCESS_DUP_HANDLE), taking its token, whatever that is: shellUser checks it first.
Result<DesktopUser> childOf(DWORD processId);

// Our own token with Administrators and the other administrative groups deny-only, no privilege
// but change notification, medium integrity, owned by the user alone: what a logon of the same
// account without elevation gets. A primary token, usable with CreateProcessAsUserW without
// SeAssignPrimaryTokenPrivilege because it is a restricted version of our own.
Result<UniqueHandle> restrictedCopyOfOwnToken();

}  // namespace quelvar::platform::windows
