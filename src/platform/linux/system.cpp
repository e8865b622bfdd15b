// The native test build's stand-ins for program start, randomness, identity, time and exit.
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/console.hpp"
#include "platform/program.hpp"
#include "platform/system.hpp"

namespace quelvar::platform {

void hardenLibrarySearch() {}

std::vector<std::string> commandLineArguments(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    return args;
}

Result<std::string> executablePath() {
    std::string buffer(PATH_MAX, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0)
        return fail(std::string("readlink /proc/self/exe: ") + std::strerror(errno));
    // readlink adds no terminator and returns the byte count, so the zero-filled buffer is cut to
    // that length: 14 for /usr/bin/setup.
    buffer.resize(static_cast<std::size_t>(n));
    return buffer;
}

Status fillRandom(std::span<unsigned char> out) {
    std::size_t filled = 0;
    // getrandom may deliver fewer bytes than asked: with 600 wanted and 256 delivered, the next
    // pass asks for 344 at offset 256. An empty span succeeds without a call.
    while (filled < out.size()) {
        const ssize_t n = ::getrandom(out.data() + filled, out.size() - filled, 0);
        if (n < 0) {
            // A signal interrupted the call before it delivered anything; filled is unchanged, so
            // the same request is repeated.
            if (errno == EINTR)
                continue;
            return fail(std::string("getrandom: ") + std::strerror(errno));
        }
        filled += static_cast<std::size_t>(n);
    }
    return {};
}

std::optional<std::string> physicalHostName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name) != 0)
        return std::nullopt;
    return std::string(name);
}

LocalTime localNow() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&now, &tm);
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 2 become 2024 and 3 (March).
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

void exitNow(int code) {
    ::_exit(code);
}

}  // namespace quelvar::platform

namespace quelvar::platform {

// No desktop to show a box on: the message goes to standard error.
void showMessageBox(const std::string& title, const std::string& text, bool) {
    // Title and text are passed as arguments, not as the format, so a percent sign in them prints
    // as it is.
    std::fprintf(stderr, "[%s] %s\n", title.c_str(), text.c_str());
}

}  // namespace quelvar::platform
