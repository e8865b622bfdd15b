// The end-to-end test program. Besides the tests it has two chores for CTest's fixture:
//   --prepare-template   prepare the template Wine prefix afresh, once per test run
//   --remove-template    remove it again
// With QUELVAR_E2E_OWN_NETWORK=1 in its environment, the process first moves into a network of
// its own with only a loopback: the tests bind fixed ports (the agent's, the wizard's), so only
// processes that each have their own loopback can run side by side.
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>

#include "e2e/wine_sandbox.hpp"

namespace {

// A new network namespace with its loopback up; false (said on standard error) when the
// machine does not allow it.
bool ownNetwork() {
    if (::unshare(CLONE_NEWNET) != 0) {
        std::cerr << "e2e: no network of its own: unshare: " << std::strerror(errno) << "\n";
        return false;
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    const bool up =
        fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0 &&
        (request.ifr_flags |= IFF_UP | IFF_RUNNING, ::ioctl(fd, SIOCSIFFLAGS, &request) == 0);
    if (!up)
        std::cerr << "e2e: loopback not brought up: " << std::strerror(errno) << "\n";
    if (fd >= 0)
        ::close(fd);
    return up;
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* own = std::getenv("QUELVAR_E2E_OWN_NETWORK");
        own && std::strcmp(own, "1") == 0) {
        // Side by side with other tests on shared ports is worse than not running.
        if (!ownNetwork())
            return 1;
    }
    if (argc == 2 && (std::strcmp(argv[1], "--prepare-template") == 0 ||
                      std::strcmp(argv[1], "--remove-template") == 0)) {
        try {
            if (std::strcmp(argv[1], "--prepare-template") == 0) {
                quelvar::e2e::prepareTemplate(true);
            } else {
                quelvar::e2e::removeTemplate();
            }
            return 0;
        } catch (const std::exception& e) {
            std::cerr << e.what() << "\n";
            return 1;
        }
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
