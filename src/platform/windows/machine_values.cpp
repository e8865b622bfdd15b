// Text values of the machine's own registry (HKEY_LOCAL_MACHINE), for what one run of the program
// leaves for the next, and the binary values the system reads there for the programs installed.
//
// Who can change them: HKLM\SOFTWARE and what is made below it grant write access to
// Administrators and SYSTEM only, so no ordinary user can create the key first, plant a value in
// it, or change one the program wrote: what the next elevated run reads is what an elevated run
// wrote. Who can read them: HKLM\SOFTWARE lets Users read, but a record may keep a secret (the
// configuration an install replaced, with its host's credential), so the key a value is written
// to gets a protected list of its own, Administrators and SYSTEM only, when it is made and again
// at every write (a key an older version made carries the inherited one). Always the 64-bit
// view, so a 32-bit reader or writer is never redirected to WOW6432Node and both sides see one
// key.
//
// Against a power cut: the registry writes a hive back lazily (a few seconds later), so a value
// just set may not survive a cut that comes soon after. RegFlushKey returns only when the key's
// hive is on disk; the hive's log makes that write whole or absent, never torn, so after a cut
// the value is the old text or the new one. Every change flushes before it returns, which lets
// the caller order its durable steps: the record is on disk before the step it describes begins.
#include <windows.h>

#include <string>

#include "platform/machine_state.hpp"
#include "platform/windows/security_descriptor.hpp"
#include "platform/windows/system_error.hpp"
#include "platform/windows/text_conversion.hpp"

namespace quelvar::platform {

using windows::systemError;
using windows::toUtf8;
using windows::toWide;

namespace {

// Closes a registry key when it goes.
class OpenKey {
  public:
    OpenKey() = default;
    OpenKey(const OpenKey&) = delete;
    OpenKey& operator=(const OpenKey&) = delete;
    ~OpenKey() {
        if (key_ != nullptr)
            RegCloseKey(key_);
    }
    HKEY get() const { return key_; }
    HKEY* put() { return &key_; }

  private:
    HKEY key_ = nullptr;
};

std::string where(const std::string& key, const std::string& name) {
    return "HKLM\\" + key + (name.empty() ? "" : " value " + name);
}

// Opens `key` with `access` in the 64-bit view; ERROR_FILE_NOT_FOUND when it is missing.
LSTATUS openKey(const std::wstring& key, REGSAM access, OpenKey& out) {
    return RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, access | KEY_WOW64_64KEY, out.put());
}

// The key above `key` ("SOFTWARE\Quelvar" for "SOFTWARE\Quelvar\Setup"), empty for a top key.
std::wstring parentOf(const std::wstring& key) {
    const std::size_t last = key.find_last_of(L'\\');
    return last == std::wstring::npos ? std::wstring() : key.substr(0, last);
}

}  // namespace

Result<std::optional<std::string>> readMachineValue(const std::string& key,
                                                    const std::string& name) {
    OpenKey open;
    LSTATUS status = openKey(toWide(key), KEY_QUERY_VALUE, open);
    if (status == ERROR_FILE_NOT_FOUND)
        return std::optional<std::string>();
    if (status != ERROR_SUCCESS)
        return fail(systemError("open " + where(key, ""), status));

    // The size first, then the text; a writer between the two calls makes the second report
    // ERROR_MORE_DATA, and the size is asked again.
    const std::wstring value = toWide(name);
    // What a query's outcome means for the caller, the same for both calls; nothing when the
    // query succeeded on a text value.
    using Read = Result<std::optional<std::string>>;
    const auto refusal = [&](LSTATUS queried, DWORD type) -> std::optional<Read> {
        if (queried == ERROR_FILE_NOT_FOUND)
            return Read(std::optional<std::string>());
        if (queried != ERROR_SUCCESS)
            return Read(fail(systemError("read " + where(key, name), queried)));
        if (type != REG_SZ)
            return Read(fail("read " + where(key, name) + ": not a text value"));
        return std::nullopt;
    };
    for (;;) {
        DWORD type = 0;
        DWORD bytes = 0;
        status = RegQueryValueExW(open.get(), value.c_str(), nullptr, &type, nullptr, &bytes);
        if (auto refused = refusal(status, type))
            return std::move(*refused);
        std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
        bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
        status = RegQueryValueExW(open.get(), value.c_str(), nullptr, &type,
                                  reinterpret_cast<BYTE*>(text.data()), &bytes);
        if (status == ERROR_MORE_DATA)
            continue;
        if (auto refused = refusal(status, type))
            return std::move(*refused);
        // The stored text may or may not end in its NUL: cut at the first one.
        text.resize(bytes / sizeof(wchar_t));
        if (const std::size_t end = text.find(L'\0'); end != std::wstring::npos)
            text.resize(end);
        return std::optional<std::string>(toUtf8(text));
    }
}

Status writeMachineValue(const std::string& key, const std::string& name, std::string_view text) {
    const std::wstring wideText = toWide(text);
    if (wideText.find(L'\0') != std::wstring::npos)
        return fail("write " + where(key, name) + ": the text holds a NUL character");
    // KA is KEY_ALL_ACCESS; CI passes the list on to keys made below.
    const auto adminsOnly =
        windows::securityDescriptorFrom("O:BAG:SYD:P(A;CI;KA;;;BA)(A;CI;KA;;;SY)");
    if (!adminsOnly)
        return fail(adminsOnly.error());
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), adminsOnly->get(), FALSE};
    OpenKey open;
    DWORD disposition = 0;
    LSTATUS status = RegCreateKeyExW(
        HKEY_LOCAL_MACHINE, toWide(key).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
        KEY_SET_VALUE | WRITE_DAC | KEY_WOW64_64KEY, &attributes, open.put(), &disposition);
    if (status != ERROR_SUCCESS)
        return fail(systemError("create " + where(key, ""), status));
    if (disposition == REG_OPENED_EXISTING_KEY) {
        status = RegSetKeySecurity(open.get(),
                                   DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                   adminsOnly->get());
        if (status != ERROR_SUCCESS)
            return fail(systemError("protect " + where(key, ""), status));
    }
    // One call sets the whole value: a reader sees the old text or the new one.
    const DWORD bytes = static_cast<DWORD>((wideText.size() + 1) * sizeof(wchar_t));
    status = RegSetValueExW(open.get(), toWide(name).c_str(), 0, REG_SZ,
                            reinterpret_cast<const BYTE*>(wideText.c_str()), bytes);
    if (status != ERROR_SUCCESS)
        return fail(systemError("write " + where(key, name), status));
    status = RegFlushKey(open.get());
    if (status != ERROR_SUCCESS)
        return fail(systemError("flush " + where(key, ""), status));
    return {};
}

Status writeMachineBytes(const std::string& key, const std::string& name, std::string_view bytes) {
    OpenKey open;
    LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, toWide(key).c_str(), 0, nullptr,
                                     REG_OPTION_NON_VOLATILE, KEY_SET_VALUE | KEY_WOW64_64KEY,
                                     nullptr, open.put(), nullptr);
    if (status != ERROR_SUCCESS)
        return fail(systemError("create " + where(key, ""), status));
    status = RegSetValueExW(open.get(), toWide(name).c_str(), 0, REG_BINARY,
                            reinterpret_cast<const BYTE*>(bytes.data()),
                            static_cast<DWORD>(bytes.size()));
    if (status != ERROR_SUCCESS)
        return fail(systemError("write " + where(key, name), status));
    status = RegFlushKey(open.get());
    if (status != ERROR_SUCCESS)
        return fail(systemError("flush " + where(key, ""), status));
    return {};
}

Status deleteMachineValue(const std::string& key, const std::string& name) {
    const std::wstring wideKey = toWide(key);
    {
        OpenKey open;
        LSTATUS status = openKey(wideKey, KEY_SET_VALUE | KEY_QUERY_VALUE, open);
        if (status == ERROR_FILE_NOT_FOUND)
            return {};
        if (status != ERROR_SUCCESS)
            return fail(systemError("open " + where(key, ""), status));
        status = RegDeleteValueW(open.get(), toWide(name).c_str());
        if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
            return fail(systemError("delete " + where(key, name), status));
        DWORD subkeys = 0;
        DWORD values = 0;
        status = RegQueryInfoKeyW(open.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr,
                                  &values, nullptr, nullptr, nullptr, nullptr);
        if (status != ERROR_SUCCESS)
            return fail(systemError("look into " + where(key, ""), status));
        // Something else is kept in the key: it stays, and the deletion is flushed through it.
        if (subkeys != 0 || values != 0) {
            status = RegFlushKey(open.get());
            if (status != ERROR_SUCCESS)
                return fail(systemError("flush " + where(key, ""), status));
            return {};
        }
    }
    // The key is empty: it goes too, and the change is flushed through its parent. (A value
    // written in between would go with it: the operation lock keeps other runs of the program
    // out, and nothing else writes here.)
    OpenKey parent;
    const std::wstring parentKey = parentOf(wideKey);
    LSTATUS status = openKey(parentKey, KEY_QUERY_VALUE, parent);
    if (status != ERROR_SUCCESS)
        return fail(systemError("open " + where(toUtf8(parentKey), ""), status));
    const std::wstring leaf = wideKey.substr(parentKey.empty() ? 0 : parentKey.size() + 1);
    status = RegDeleteKeyExW(parent.get(), leaf.c_str(), KEY_WOW64_64KEY, 0);
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
        return fail(systemError("delete " + where(key, ""), status));
    status = RegFlushKey(parent.get());
    if (status != ERROR_SUCCESS)
        return fail(systemError("flush " + where(toUtf8(parentKey), ""), status));
    return {};
}

Status flushUserRegistry(const std::string& sid) {
    if (sid.empty()) {
        const LSTATUS status = RegFlushKey(HKEY_CURRENT_USER);
        if (status != ERROR_SUCCESS)
            return fail(systemError("flush HKCU", status));
        return {};
    }
    OpenKey user;
    LSTATUS status = RegOpenKeyExW(HKEY_USERS, toWide(sid).c_str(), 0, KEY_QUERY_VALUE, user.put());
    if (status == ERROR_SUCCESS)
        status = RegFlushKey(user.get());
    if (status != ERROR_SUCCESS)
        return fail(systemError("flush HKU\\" + sid, status));
    return {};
}

}  // namespace quelvar::platform
