// WMI queries over COM, in the calling thread's apartment.
#include <windows.h>
// After windows.h, which they need.
#include <oleauto.h>
#include <wbemidl.h>

#include <cstdio>
#include <mutex>
#include <utility>

#include "platform/machine.hpp"
#include "platform/windows/com.hpp"
#include "platform/windows/system_error.hpp"
#include "platform/windows/text_conversion.hpp"
#include "platform/windows/variant_text.hpp"

namespace quelvar::platform {

namespace windows {

std::optional<std::string> variantText(const VARIANT& value) {
    switch (V_VT(&value)) {
        case VT_EMPTY:
        case VT_NULL:
            return std::nullopt;
        case VT_BSTR:
            return toUtf8(std::wstring_view(V_BSTR(&value), SysStringLen(V_BSTR(&value))));
        case VT_BOOL:
            return V_BOOL(&value) != VARIANT_FALSE ? "true" : "false";
        case VT_I1:
            return std::to_string(V_I1(&value));
        case VT_I2:
            return std::to_string(V_I2(&value));
        case VT_I4:
            return std::to_string(V_I4(&value));
        case VT_INT:
            return std::to_string(V_INT(&value));
        case VT_I8:
            return std::to_string(V_I8(&value));
        case VT_UI1:
            return std::to_string(V_UI1(&value));
        case VT_UI2:
            return std::to_string(V_UI2(&value));
        case VT_UI4:
            return std::to_string(V_UI4(&value));
        case VT_UINT:
            return std::to_string(V_UINT(&value));
        case VT_UI8:
            return std::to_string(V_UI8(&value));
        default:
            break;
    }
    VARIANT text;
    VariantInit(&text);
    // The source is only read; the declaration just lacks the const.
    const HRESULT hr = VariantChangeTypeEx(&text, const_cast<VARIANT*>(&value), LOCALE_INVARIANT,
                                           VARIANT_ALPHABOOL, VT_BSTR);
    if (FAILED(hr))
        return std::nullopt;
    std::string converted = toUtf8(std::wstring_view(V_BSTR(&text), SysStringLen(V_BSTR(&text))));
    VariantClear(&text);
    return converted;
}

}  // namespace windows

namespace {

using windows::Bstr;
using windows::ComApartment;
using windows::ComPtr;
using windows::Variant;

// Security for the calls into the WMI service is process-wide and can be set once. When it is
// already set (RPC_E_TOO_LATE) or cannot be, the proxy blanket on the connection still lets
// the service impersonate the caller.
void initialiseSecurityOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                             RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
    });
}

// WMI's own HRESULTs (0x8004xxxx) have no text in the system's message table, so the code is
// always given and the text only where there is one.
std::unexpected<Error> comFailure(std::string_view wql, const char* step, HRESULT hr) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
    std::string text = "WMI query " + std::string(wql) + ": " + step + " failed with " + code;
    const std::string message = windows::systemMessage(static_cast<DWORD>(hr));
    if (!message.starts_with("Windows error"))
        text += " (" + message + ")";
    return fail(std::move(text));
}

// How long one result may take to arrive; a WMI service that hangs must not hang the program.
constexpr long kNextTimeoutMs = 30'000;

}  // namespace

Result<std::vector<WmiInstance>> queryWmi(std::string_view wql,
                                          std::span<const std::string_view> properties) {
    const ComApartment apartment;
    if (!apartment.usable())
        return comFailure(wql, "CoInitializeEx", apartment.result());
    initialiseSecurityOnce();

    ComPtr<IWbemLocator> locator;
    HRESULT hr = CoCreateInstance(__uuidof(WbemLocator), nullptr, CLSCTX_INPROC_SERVER,
                                  __uuidof(IWbemLocator), reinterpret_cast<void**>(locator.put()));
    if (FAILED(hr))
        return comFailure(wql, "creating the WMI locator", hr);

    ComPtr<IWbemServices> services;
    hr = locator->ConnectServer(Bstr(L"ROOT\\CIMV2").get(), nullptr, nullptr, nullptr, 0, nullptr,
                                nullptr, services.put());
    if (FAILED(hr))
        return comFailure(wql, "connecting to ROOT\\CIMV2", hr);
    hr = CoSetProxyBlanket(services.get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                           RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
    if (FAILED(hr))
        return comFailure(wql, "CoSetProxyBlanket", hr);

    ComPtr<IEnumWbemClassObject> rows;
    hr = services->ExecQuery(Bstr(L"WQL").get(), Bstr(windows::toWide(wql)).get(),
                             WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr,
                             rows.put());
    if (FAILED(hr))
        return comFailure(wql, "ExecQuery", hr);

    std::vector<std::wstring> names;
    for (const std::string_view property : properties)
        names.push_back(windows::toWide(property));

    std::vector<WmiInstance> instances;
    for (;;) {
        ComPtr<IWbemClassObject> row;
        ULONG returned = 0;
        hr = rows->Next(kNextTimeoutMs, 1, row.put(), &returned);
        if (FAILED(hr))
            return comFailure(wql, "reading the results", hr);
        if (hr == WBEM_S_TIMEDOUT)
            return comFailure(wql, "waiting for the results", hr);
        if (returned == 0)
            break;
        WmiInstance instance;
        for (std::size_t i = 0; i < names.size(); ++i) {
            Variant value;
            // A property the class does not have fails here; like one without a value, it is
            // left out.
            if (FAILED(row->Get(names[i].c_str(), 0, value.get(), nullptr, nullptr)))
                continue;
            if (std::optional<std::string> text = windows::variantText(*value.get()))
                instance.emplace(std::string(properties[i]), std::move(*text));
        }
        instances.push_back(std::move(instance));
    }
    return instances;
}

}  // namespace quelvar::platform
