#pragma once

#include <string>

namespace quelvar {

// The wizard page's address: the site origin, "/setup?port=<port>&token=<token>".
std::string wizardURL(int port, const std::string& token);

// Asks Windows to open the URL in the default browser ("rundll32 url.dll,FileProtocolHandler"),
// without waiting; a launcher that cannot start is ignored.
void openBrowser(const std::string& url);

}  // namespace quelvar
