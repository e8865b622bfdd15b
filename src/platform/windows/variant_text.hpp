// WMI hands property values over as VARIANTs; the portable side wants text.
#pragma once

#include <windows.h>
// After windows.h, which it needs.
#include <oaidl.h>

#include <optional>
#include <string>

namespace quelvar::platform::windows {

// A property value as text: strings as UTF-8, integers in decimal, booleans as "true" or
// "false", anything else as OLE Automation converts it (invariant locale). Nothing for
// VT_NULL and VT_EMPTY (a property without a value) or a value with no text form (arrays).
std::optional<std::string> variantText(const VARIANT& value);

}  // namespace quelvar::platform::windows
