// The account this process runs as, and SIDs turned into text and names.
#include "platform/windows/account.hpp"

#include <windows.h>
// after windows.h, which it needs
#include <sddl.h>

#include <vector>

#include "platform/account.hpp"
#include "platform/windows/handles.hpp"
#include "platform/windows/system_error.hpp"
#include "platform/windows/text_conversion.hpp"

namespace quelvar::platform {

namespace windows {

Result<std::string> sidText(PSID sid) {
    wchar_t* raw = nullptr;
    if (!ConvertSidToStringSidW(sid, &raw))
        return fail(lastError("SID como texto"));
    // ConvertSidToStringSidW allocates the text with LocalAlloc, so it needs an owner that
    // releases it on return.
    const LocalPtr<wchar_t> text(raw);
    return toUtf8(text.get());
}

std::string accountName(PSID sid) {
    DWORD nameSize = 0;
    DWORD domainSize = 0;
    SID_NAME_USE use{};
    LookupAccountSidW(nullptr, sid, nullptr, &nameSize, nullptr, &domainSize, &use);
    // The sizing call is meant to fail: without buffers it reports ERROR_INSUFFICIENT_BUFFER and
    // both lengths, terminators included. Another error, such as an unmapped SID, gives an empty
    // name.
    if (nameSize == 0 || GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return {};
    std::wstring name(nameSize, L'\0');
    std::wstring domain(domainSize, L'\0');
    if (!LookupAccountSidW(nullptr, sid, name.data(), &nameSize, domain.data(), &domainSize,
                           &use)) {
        return {};
    }
    // On success the sizes no longer count the terminator.
    name.resize(nameSize);
    domain.resize(domainSize);
    if (name.empty())
        return {};
    return toUtf8(domain.empty() ? name : domain + L"\\" + name);
}

}  // namespace windows

Result<bool> isUserAccount(const std::string& text) {
    PSID raw = nullptr;
    if (!ConvertStringSidToSidW(windows::toWide(text).c_str(), &raw))
        return fail(windows::lastError("SID " + text));
    const windows::LocalPtr<void> sid(raw);
    // Asked of the machine's own lookup, which for a domain account asks the domain: a name it
    // cannot find is no user it knows, and is refused as one.
    DWORD nameSize = 0;
    DWORD domainSize = 0;
    SID_NAME_USE use{};
    LookupAccountSidW(nullptr, sid.get(), nullptr, &nameSize, nullptr, &domainSize, &use);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return fail(windows::lastError("conta " + text));
    std::wstring name(nameSize, L'\0');
    std::wstring domain(domainSize, L'\0');
    if (!LookupAccountSidW(nullptr, sid.get(), name.data(), &nameSize, domain.data(), &domainSize,
                           &use)) {
        return fail(windows::lastError("conta " + text));
    }
    return use == SidTypeUser;
}

Result<std::string> processUserSid() {
    windows::UniqueHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put()))
        return fail(windows::lastError("token do processo"));
    DWORD size = 0;
    // The SID is stored behind the TOKEN_USER that points to it, so the size varies and is asked
    // for first.
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<std::byte> user(size);
    // A size still zero means the sizing call gave no length; the short circuit then keeps that
    // call's error for lastError.
    if (size == 0 || !GetTokenInformation(token.get(), TokenUser, user.data(), size, &size))
        return fail(windows::lastError("usuario do token do processo"));
    // User.Sid points into the buffer, which must outlive this call.
    return windows::sidText(reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid);
}

}  // namespace quelvar::platform
