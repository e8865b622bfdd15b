// Opening the wizard page in the user's browser.
#include "setup/wizard/browser.hpp"

#include "base/text_format.hpp"
#include "platform/processes.hpp"
#include "setup/children/processes.hpp"
#include "setup/layout/layout.hpp"

namespace quelvar {

std::string wizardURL(int port, const std::string& token) {
    return layout().siteOrigin + sprintf("/setup?port=%d&token=%s", port, token);
}

Status openBrowser(const std::string& url) {
    // The launcher hands its own show state to the browser, so its window is not hidden. It
    // runs as the desktop user: a browser it starts takes its token, and an administrator's
    // browser on a user's desktop would be an administrator's shell one File > Open away.
    auto launcher = spawnChild({.program = "rundll32",
                                .args = {"url.dll,FileProtocolHandler", url},
                                .hideWindow = false,
                                .rights = platform::ChildRights::kDesktopUser});
    if (!launcher)
        return fail(launcher.error());
    return {};
}

}  // namespace quelvar
