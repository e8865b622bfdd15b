#pragma once

#include <string>

#include "base/error.hpp"

namespace quelvar {

// The wizard page's address: the site origin, "/setup?port=<port>&token=<token>".
std::string wizardURL(int port, const std::string& token);

// Asks Windows to open the URL in the default browser ("rundll32 url.dll,FileProtocolHandler"),
// as the desktop user, without waiting; an error when the launcher cannot be started.
Status openBrowser(const std::string& url);

}  // namespace quelvar
