/*
 * Gives tests a folder of their own that goes away with its object, and small helpers for paths,
 * links, listings and file contents. Paths travel as UTF-8 strings and become filesystem paths
 * only at the call that needs one. The helper programs are looked for beside the running test
 * program.
 */
#include "support/temp_dir.hpp"

#include <atomic>
#include <filesystem>
#include <random>

#include "platform/files.hpp"
#include "platform/program.hpp"

namespace quelvar::test {
namespace fs = std::filesystem;

namespace {
std::string utf8(const fs::path& p) {
    const auto u8 = p.u8string();
    return std::string(u8.begin(), u8.end());
}
// Goes through char8_t because Windows would read a plain char string in the active code page, not
// as UTF-8.
fs::path fromUtf8(const std::string& s) {
    return fs::path(std::u8string(s.begin(), s.end()));
}
}  // namespace

char separator() {
#ifdef _WIN32
    return '\\';
#else
    return '/';
#endif
}

TempDir::TempDir() {
    static std::atomic<int> counter{0};
    std::random_device random;
    for (;;) {
        const fs::path candidate =
            fs::temp_directory_path() /
            ("quelvar-test-" + std::to_string(random()) + "-" + std::to_string(counter++));
        std::error_code ec;
        // True only when this call made the folder, so a name that already exists leads to another
        // draw and is never shared.
        if (fs::create_directory(candidate, ec)) {
            path_ = utf8(candidate);
            return;
        }
    }
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(fromUtf8(path_), ec);
}

std::string TempDir::file(const std::string& name) const {
    std::string relative = name;
    for (char& c : relative) {
        if (c == '/')
            c = separator();
    }
    return path_ + separator() + relative;
}

bool makeDirectoryLink(const std::string& target, const std::string& link) {
    std::error_code ec;
    fs::create_directory_symlink(fromUtf8(target), fromUtf8(link), ec);
    // symlink_status looks at the link itself, so a link whose target is missing still counts.
    return !ec && fs::is_symlink(fs::symlink_status(fromUtf8(link), ec));
}

std::vector<std::string> entriesOf(const std::string& directory) {
    std::vector<std::string> names;
    std::error_code ec;
    // A folder that cannot be opened gives an empty list, and an error midway ends the list with
    // the names found so far.
    for (fs::directory_iterator it(fromUtf8(directory), ec), end; !ec && it != end;
         it.increment(ec)) {
        names.push_back(utf8(it->path().filename()));
    }
    return names;
}

std::string systemTempFile(const std::string& name) {
    return utf8(fs::temp_directory_path() / fromUtf8(name));
}

std::string testProgramDir() {
    const auto self = platform::executablePath();
    return self ? platform::parentDirectory(*self) : std::string(".");
}

std::string testChildPath() {
#ifdef _WIN32
    return testProgramDir() + "\\quelvar_test_child.exe";
#else
    return testProgramDir() + "/quelvar_test_child";
#endif
}

std::string testLingerPath() {
#ifdef _WIN32
    return testProgramDir() + "\\quelvar_test_linger.exe";
#else
    return testProgramDir() + "/quelvar_test_linger";
#endif
}

// A file that cannot be read gives the same empty string as an empty file.
std::string slurp(const std::string& path) {
    auto content = platform::readFile(path);
    return content ? *content : std::string();
}

}  // namespace quelvar::test
