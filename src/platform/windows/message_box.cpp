/*
 * Blocks the calling thread on a modal box with one OK button and no owner window until the user
 * dismisses it.
 */
#include <windows.h>

#include "platform/console.hpp"
#include "platform/windows/text_conversion.hpp"

namespace quelvar::platform {

void showMessageBox(const std::string& title, const std::string& text, bool error) {
    MessageBoxW(nullptr, windows::toWide(text).c_str(), windows::toWide(title).c_str(),
                MB_OK | (error ? MB_ICONERROR : MB_ICONINFORMATION));
}

}  // namespace quelvar::platform
