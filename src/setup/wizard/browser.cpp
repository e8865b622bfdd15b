// Opening the wizard page in the user's browser.
#include "setup/wizard/browser.hpp"

#include "base/text_format.hpp"
#include "platform/platform.hpp"
#include "setup/footprint/layout.hpp"

namespace quelvar {

std::string wizardURL(int port, const std::string& token) {
    return layout().siteOrigin + sprintf("/setup?port=%d&token=%s", port, token);
}

void openBrowser(const std::string& url) {
    // The launcher hands its own show state to the browser, so its window is not hidden.
    (void)platform::spawnHidden(
        {.program = "rundll32", .args = {"url.dll,FileProtocolHandler", url}, .hideWindow = false});
}

}  // namespace quelvar
