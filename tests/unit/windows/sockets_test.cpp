#include <winsock2.h>

#include <windows.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include "platform/processes.hpp"
#include "platform/sockets.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace platform = quelvar::platform;

class Sockets : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa_), 0); }
    void TearDown() override { WSACleanup(); }

    // A TCP socket as asio opens it: inheritable, and with SO_REUSEADDR on when asked.
    static SOCKET openSocket(bool reuse) {
        const SOCKET s =
            WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED);
        if (s != INVALID_SOCKET && reuse) {
            const int on = 1;
            setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on);
        }
        return s;
    }

    // Binds to 127.0.0.1:port (0 = any free port) and listens; returns the port or 0.
    static unsigned short bindAndListen(SOCKET s, unsigned short port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return 0;
        if (listen(s, 4) != 0)
            return 0;
        int length = sizeof address;
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
        return ntohs(address.sin_port);
    }

  private:
    WSADATA wsa_{};
};

TEST_F(Sockets, PrepareListenerForbidsSharingAndInheritance) {
    // Also from the state asio leaves a fresh acceptor in, with reuse already on.
    for (const bool reuseFirst : {false, true}) {
        const SOCKET s = openSocket(reuseFirst);
        ASSERT_NE(s, INVALID_SOCKET);
        const auto prepared = platform::prepareListener(s);
        EXPECT_TRUE(prepared) << prepared.error().text();
        const auto options = platform::inspectListener(s);
        ASSERT_TRUE(options) << options.error().text();
        EXPECT_FALSE(options->reuseAddress) << reuseFirst;
        EXPECT_TRUE(options->exclusiveAddress) << reuseFirst;
        EXPECT_FALSE(options->inheritable) << reuseFirst;
        closesocket(s);
    }
}

TEST_F(Sockets, MakeNonInheritable) {
    const SOCKET s = openSocket(false);
    ASSERT_TRUE(platform::inspectListener(s).value_or(platform::ListenerOptions{}).inheritable)
        << "a new socket is inheritable; the test would prove nothing";
    ASSERT_TRUE(platform::makeNonInheritable(s));
    EXPECT_FALSE(platform::inspectListener(s).value_or(platform::ListenerOptions{}).inheritable);
    closesocket(s);
}

TEST_F(Sockets, AChildDoesNotKeepTheListenersPort) {
    // The setup starts agent programs that outlive it; if one of them held a copy of the
    // listening socket, the port would stay taken after the setup closed it.
    const struct {
        const char* name;
        bool prepare;  // without it only the spawn's inherit list keeps the socket out
    } cases[] = {{"prepared", true}, {"inheritable", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SOCKET listener = openSocket(false);
        ASSERT_NE(listener, INVALID_SOCKET);
        if (c.prepare) {
            ASSERT_TRUE(platform::prepareListener(listener));
        }
        const unsigned short port = bindAndListen(listener, 0);
        ASSERT_NE(port, 0);

        auto child = platform::spawnHidden({quelvar::test::testChildPath(), {"sleep", "60000"}});
        ASSERT_TRUE(child) << child.error().text();
        closesocket(listener);

        const SOCKET again = openSocket(false);
        ASSERT_TRUE(platform::prepareListener(again));
        EXPECT_EQ(bindAndListen(again, port), port) << "port " << port << " still held";
        closesocket(again);

        // Still running until now, or the check above proved nothing.
        child->terminate();
        EXPECT_EQ(child->wait().value_or(platform::ExitStatus{}).text, "exit status 1");
    }
}

}  // namespace
