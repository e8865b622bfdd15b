// Child process used by the process tests. Arguments, in any combination and order:
//   print N   write N bytes ('x') to standard output
//   sleep MS  sleep MS milliseconds
//   exit N    exit with code N (default 0)
// Built a second time as quelvar_test_linger, which without arguments sleeps and then exits 3:
// a program that runs for a while and ends badly, started the way agent programs are (no
// arguments).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    int code = 0;
#ifdef QUELVAR_LINGER
    if (argc == 1) {
        std::this_thread::sleep_for(std::chrono::milliseconds(QUELVAR_LINGER));
        return 3;
    }
#endif
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string verb = argv[i];
        const long value = std::strtol(argv[i + 1], nullptr, 10);
        if (verb == "print") {
            const std::string chunk(4096, 'x');
            for (long left = value; left > 0; left -= 4096) {
                std::fwrite(chunk.data(), 1, static_cast<std::size_t>(left < 4096 ? left : 4096),
                            stdout);
            }
            std::fflush(stdout);
        } else if (verb == "sleep") {
            std::this_thread::sleep_for(std::chrono::milliseconds(value));
        } else if (verb == "exit") {
            code = static_cast<int>(value);
        }
    }
    return code;
}
