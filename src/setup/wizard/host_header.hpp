// Which Host header the local API answers. A page on any site can have its own name resolve to
// 127.0.0.1 a moment after it loaded (DNS rebinding) and then call this server as a same-origin
// page of that name; its requests still carry that name in Host. Only the loopback names with
// the port this server listens on are its own.
#pragma once

#include <string_view>

namespace quelvar {

// True for "127.0.0.1:<port>" and "localhost:<port>" (the name in any letter case), with the
// port exactly as the server listens on it.
bool isOwnHost(std::string_view host, int port);

}  // namespace quelvar
