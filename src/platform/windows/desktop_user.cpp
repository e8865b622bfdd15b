// Finding the interactive desktop user's token for the children that must not run elevated.
#include "platform/windows/desktop_user.hpp"

#include <windows.h>
// after windows.h, which they need
#include <userenv.h>
#include <wtsapi32.h>

#include <array>
#include <vector>

#include "platform/account.hpp"
#include "platform/windows/account.hpp"
#include "platform/windows/system_error.hpp"
#include "platform/windows/system_library.hpp"
#include "platform/windows/text_conversion.hpp"
#include "platform/windows/thread_privileges.hpp"

namespace quelvar::platform::windows {

void EnvironmentBlockDeleter::operator()(void* block) const noexcept {
    static const auto destroy = systemFunction<decltype(::DestroyEnvironmentBlock)>(
        L"userenv.dll", "DestroyEnvironmentBlock");
    if (destroy)
        (*destroy)(block);
}

namespace {

// A token's fixed-size answer, or its variable-size one in a buffer.
template <typename T>
bool tokenValue(HANDLE token, TOKEN_INFORMATION_CLASS what, T& value) {
    DWORD size = 0;
    return GetTokenInformation(token, what, &value, sizeof value, &size) != 0;
}

std::vector<std::byte> tokenBuffer(HANDLE token, TOKEN_INFORMATION_CLASS what) {
    DWORD size = 0;
    GetTokenInformation(token, what, nullptr, 0, &size);
    std::vector<std::byte> buffer(size);
    if (size == 0 || !GetTokenInformation(token, what, buffer.data(), size, &size))
        buffer.clear();
    return buffer;
}

// A token that cannot be read counts as elevated: it is never lent to a child.
bool isElevated(HANDLE token) {
    TOKEN_ELEVATION elevation{};
    return !tokenValue(token, TokenElevation, elevation) || elevation.TokenIsElevated != 0;
}

bool runsAsSystem() {
    UniqueHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put()))
        return false;
    const std::vector<std::byte> user = tokenBuffer(token.get(), TokenUser);
    return !user.empty() &&
           IsWellKnownSid(reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid,
                          WinLocalSystemSid);
}

DWORD ourSession() {
    DWORD session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    return session;
}

// The user's own environment (their profile folders, their TEMP), as a logon gives it; empty
// when it cannot be made, and the child then gets ours, which only names folders.
EnvironmentBlock environmentOf(HANDLE token) {
    static const auto create = systemFunction<decltype(::CreateEnvironmentBlock)>(
        L"userenv.dll", "CreateEnvironmentBlock");
    void* block = nullptr;
    if (!create || !(*create)(&block, token, FALSE))
        return EnvironmentBlock();
    return EnvironmentBlock(block);
}

// When we run as SYSTEM: the user logged on in our session or, from session 0 (where services
// and management tools run), at the console.
Result<DesktopUser> sessionUser() {
    static const auto query =
        systemFunction<decltype(::WTSQueryUserToken)>(L"wtsapi32.dll", "WTSQueryUserToken");
    if (!query)
        return fail(query.error());
    std::vector<DWORD> sessions;
    if (const DWORD ours = ourSession(); ours != 0)
        sessions.push_back(ours);
    if (const DWORD console = WTSGetActiveConsoleSessionId(); console != 0xFFFFFFFF)
        sessions.push_back(console);
    for (const DWORD session : sessions) {
        DesktopUser user;
        if (!(*query)(session, user.token.put()) || isElevated(user.token.get()))
            continue;
        user.source = TokenSource::kSessionUser;
        user.environment = environmentOf(user.token.get());
        return user;
    }
    return fail("nenhum usuario conectado a area de trabalho");
}

// A process's token; another account's through SeDebugPrivilege, on this thread alone.
bool openTokenOf(HANDLE process, DWORD access, UniqueHandle& token) {
    if (OpenProcessToken(process, access, token.put()))
        return true;
    if (GetLastError() != ERROR_ACCESS_DENIED)
        return false;
    const ThreadPrivileges debug({SE_DEBUG_NAME});
    return OpenProcessToken(process, access, token.put()) != FALSE;
}

// A SID made for a well-known group, in storage of its own.
std::vector<std::byte> wellKnownSid(WELL_KNOWN_SID_TYPE type) {
    std::vector<std::byte> sid(SECURITY_MAX_SID_SIZE);
    DWORD size = SECURITY_MAX_SID_SIZE;
    if (!CreateWellKnownSid(type, nullptr, sid.data(), &size))
        sid.clear();
    return sid;
}

// The account logged on in our session, found by its name: unlike opening that account's
// shell, this needs no privilege. Empty when it cannot be told (nobody is logged on in it).
std::vector<std::byte> sessionAccountSid() {
    static const auto query = systemFunction<decltype(::WTSQuerySessionInformationW)>(
        L"wtsapi32.dll", "WTSQuerySessionInformationW");
    static const auto release =
        systemFunction<decltype(::WTSFreeMemory)>(L"wtsapi32.dll", "WTSFreeMemory");
    if (!query || !release)
        return {};
    const auto sessionText = [&](WTS_INFO_CLASS what) {
        LPWSTR text = nullptr;
        DWORD bytes = 0;
        std::wstring value;
        if ((*query)(WTS_CURRENT_SERVER_HANDLE, WTS_CURRENT_SESSION, what, &text, &bytes) &&
            text != nullptr) {
            value = text;
        }
        if (text != nullptr)
            (*release)(text);
        return value;
    };
    const std::wstring name = sessionText(WTSUserName);
    if (name.empty())
        return {};
    const std::wstring domain = sessionText(WTSDomainName);
    const std::wstring account = domain.empty() ? name : domain + L"\\" + name;
    std::vector<std::byte> sid(SECURITY_MAX_SID_SIZE);
    DWORD sidSize = SECURITY_MAX_SID_SIZE;
    std::array<wchar_t, 256> foundDomain{};
    DWORD domainSize = static_cast<DWORD>(foundDomain.size());
    SID_NAME_USE use{};
    if (!LookupAccountNameW(nullptr, account.c_str(), sid.data(), &sidSize, foundDomain.data(),
                            &domainSize, &use)) {
        return {};
    }
    return sid;
}

}  // namespace

Result<UniqueHandle> restrictedCopyOfOwnToken() {
    UniqueHandle own;
    if (!OpenProcessToken(
            GetCurrentProcess(),
            TOKEN_DUPLICATE | TOKEN_QUERY | TOKEN_ASSIGN_PRIMARY | TOKEN_ADJUST_DEFAULT,
            own.put())) {
        return fail(lastError("token do processo"));
    }
    // The groups UAC's filter makes deny-only: they still refuse access, never grant it. A group
    // the token does not hold is ignored.
    std::vector<std::vector<std::byte>> groups;
    for (const WELL_KNOWN_SID_TYPE type :
         {WinBuiltinAdministratorsSid, WinBuiltinPowerUsersSid, WinBuiltinAccountOperatorsSid,
          WinBuiltinSystemOperatorsSid, WinBuiltinPrintOperatorsSid, WinBuiltinBackupOperatorsSid,
          WinBuiltinNetworkConfigurationOperatorsSid}) {
        if (std::vector<std::byte> sid = wellKnownSid(type); !sid.empty())
            groups.push_back(std::move(sid));
    }
    std::vector<SID_AND_ATTRIBUTES> disabled;
    for (auto& sid : groups)
        disabled.push_back({sid.data(), 0});

    UniqueHandle restricted;
    if (!CreateRestrictedToken(own.get(), LUA_TOKEN | DISABLE_MAX_PRIVILEGE,
                               static_cast<DWORD>(disabled.size()), disabled.data(), 0, nullptr, 0,
                               nullptr, restricted.put())) {
        return fail(lastError("token restrito"));
    }

    const std::vector<std::byte> medium = wellKnownSid(WinMediumLabelSid);
    TOKEN_MANDATORY_LABEL label{};
    label.Label.Sid = const_cast<std::byte*>(medium.data());
    label.Label.Attributes = SE_GROUP_INTEGRITY;
    if (medium.empty() || !SetTokenInformation(restricted.get(), TokenIntegrityLevel, &label,
                                               sizeof label + GetLengthSid(label.Label.Sid))) {
        return fail(lastError("nivel de integridade do token restrito"));
    }

    // An administrator's objects belong to Administrators by default, a group this token may
    // no longer use: what the child creates is to belong to the user, and only the user and
    // SYSTEM get it by default, as in UAC's own filtered token. This concerns only what the
    // child creates, never what it may open, so a system that cannot set either (Wine cannot
    // set the owner) still gets the copy; Windows' filter also falls back to the user as owner
    // when the default owner group is made deny-only.
    const std::vector<std::byte> user = tokenBuffer(restricted.get(), TokenUser);
    if (user.empty())
        return fail(lastError("usuario do token restrito"));
    PSID userSid = reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid;
    TOKEN_OWNER owner{userSid};
    (void)SetTokenInformation(restricted.get(), TokenOwner, &owner, sizeof owner);
    std::vector<std::byte> system = wellKnownSid(WinLocalSystemSid);
    // Room for both entries with their SIDs (the system's buffer is of the largest size).
    const auto aclSize = static_cast<DWORD>(sizeof(ACL) + 2 * sizeof(ACCESS_ALLOWED_ACE) +
                                            GetLengthSid(userSid) + system.size());
    std::vector<std::byte> acl(aclSize);
    auto* list = reinterpret_cast<ACL*>(acl.data());
    TOKEN_DEFAULT_DACL dacl{list};
    if (!system.empty() && InitializeAcl(list, aclSize, ACL_REVISION) &&
        AddAccessAllowedAce(list, ACL_REVISION, GENERIC_ALL, userSid) &&
        AddAccessAllowedAce(list, ACL_REVISION, GENERIC_ALL, system.data())) {
        (void)SetTokenInformation(restricted.get(), TokenDefaultDacl, &dacl, sizeof dacl);
    }
    return restricted;
}

// Over-the-shoulder elevation runs an administrator's program on a standard user's desktop: a
// child given a copy of our token there would run as that administrator, with the
// administrator's profile and secrets, driven by the user.
bool sessionIsOurAccount() {
    std::vector<std::byte> session = sessionAccountSid();
    if (session.empty())
        return false;
    UniqueHandle own;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, own.put()))
        return false;
    const std::vector<std::byte> user = tokenBuffer(own.get(), TokenUser);
    return !user.empty() &&
           EqualSid(session.data(), reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid);
}

Result<DesktopUser> restrictedCopy() {
    auto token = restrictedCopyOfOwnToken();
    if (!token)
        return fail(token.error());
    DesktopUser user;
    user.source = TokenSource::kRestrictedCopy;
    user.token = std::move(*token);
    return user;  // same account: our environment is its own
}

Result<DesktopUser> childOf(DWORD processId) {
    DesktopUser user;
    constexpr DWORD kAccess =
        PROCESS_CREATE_PROCESS | PROCESS_DUP_HANDLE | PROCESS_QUERY_LIMITED_INFORMATION;
    user.parent.reset(OpenProcess(kAccess, FALSE, processId));
    if (!user.parent && GetLastError() == ERROR_ACCESS_DENIED) {
        // Another account's process: an administrator who elevated over a standard user's
        // shoulder runs on that user's desktop, and the user's shell admits only the user and
        // SYSTEM. SeDebugPrivilege passes that list; it is enabled on this thread, for this open
        // and the token's.
        const ThreadPrivileges debug({SE_DEBUG_NAME});
        user.parent.reset(OpenProcess(kAccess, FALSE, processId));
    }
    if (!user.parent)
        return fail(lastError("abrir o processo " + std::to_string(processId)));
    UniqueHandle token;
    if (openTokenOf(user.parent.get(), TOKEN_QUERY | TOKEN_DUPLICATE, token))
        user.environment = environmentOf(token.get());
    user.source = TokenSource::kShellUser;
    return user;
}

Result<DesktopUser> shellUser() {
    DWORD processId = 0;
    const HWND shell = GetShellWindow();
    if (shell == nullptr || GetWindowThreadProcessId(shell, &processId) == 0 || processId == 0)
        return fail("nenhum shell na area de trabalho");
    DWORD session = 0;
    if (!ProcessIdToSessionId(processId, &session) || session != ourSession())
        return fail("o shell esta em outra sessao");
    auto user = childOf(processId);
    if (!user)
        return user;
    // The token the child would take. One that cannot be read counts as elevated: a shell that
    // runs elevated (UAC turned off, or someone's elevated program registered as the shell)
    // would pass administrator rights on.
    UniqueHandle token;
    if (!openTokenOf(user->parent.get(), TOKEN_QUERY, token) || isElevated(token.get()))
        return fail("o shell roda elevado");
    // Between looking up the window and opening the process, the shell could have ended and
    // its id gone to another process. Now that the process is held its id stays its own: if the
    // shell window still belongs to that id, the held process is the shell.
    DWORD now = 0;
    if (GetWindowThreadProcessId(GetShellWindow(), &now) == 0 || now != processId)
        return fail("o shell mudou durante a consulta");
    return user;
}

Result<DesktopUser> chooseDesktopUser(const DesktopUserSources& sources) {
    if (auto shell = sources.shellUser())
        return shell;
    if (sources.runsAsSystem())
        return sources.sessionUser();
    if (!sources.sessionIsOurAccount())
        return fail("a area de trabalho e de outra conta, e o shell dela nao pode ser aberto");
    return sources.restrictedCopy();
}

Result<DesktopUser> desktopUser() {
    return chooseDesktopUser({.shellUser = shellUser,
                              .runsAsSystem = runsAsSystem,
                              .sessionUser = sessionUser,
                              .sessionIsOurAccount = sessionIsOurAccount,
                              .restrictedCopy = restrictedCopy});
}

}  // namespace quelvar::platform::windows

namespace quelvar::platform {

// Whatever spawnHidden would use for a kDesktopUser child is found here the same way, so the
// answer cannot differ from what a start would meet.
bool desktopUserPresent() {
    return windows::desktopUser().has_value();
}

Result<std::string> desktopUserSid() {
    std::vector<std::byte> sid = windows::sessionAccountSid();
    if (sid.empty())
        return fail("a conta conectada a area de trabalho nao pode ser identificada");
    return windows::sidText(sid.data());
}

}  // namespace quelvar::platform
