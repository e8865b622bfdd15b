// The native stand-in for finding the processes that run from given program files: the kernel's
// link /proc/<id>/exe names the file each process runs; ending one is SIGKILL.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <thread>
#include <utility>

#include "platform/linux/process_images.hpp"
#include "platform/processes.hpp"

namespace quelvar::platform {
namespace {

// The file process `id` runs; empty when it has ended (a process that has ended but was not yet
// waited for has no file any more) or cannot be inspected.
std::string imageOf(std::int64_t id) {
    std::string buffer(PATH_MAX, '\0');
    const std::string link = "/proc/" + std::to_string(id) + "/exe";
    const ssize_t n = ::readlink(link.c_str(), buffer.data(), buffer.size());
    if (n <= 0)
        return {};
    buffer.resize(static_cast<std::size_t>(n));
    return buffer;
}

// The path with its links resolved, as /proc names files; unchanged when it does not exist.
std::string resolved(const std::string& path) {
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr),
                                                           &std::free);
    return real ? std::string(real.get()) : path;
}

struct CloseDir {
    void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};

}  // namespace

std::vector<ProcessImage> otherProcessImages() {
    std::vector<ProcessImage> images;
    const std::unique_ptr<DIR, CloseDir> proc(::opendir("/proc"));
    if (!proc)
        return images;
    const std::int64_t self = ::getpid();
    while (const dirent* entry = ::readdir(proc.get())) {
        char* end = nullptr;
        const long long id = std::strtoll(entry->d_name, &end, 10);
        if (*end != '\0' || id <= 0 || id == self)
            continue;
        if (std::string image = imageOf(id); !image.empty())
            images.push_back({id, std::move(image)});
    }
    return images;
}

std::vector<RunningProgram> processesRunningFrom(const std::vector<std::string>& images) {
    std::vector<std::string> wanted;
    for (const std::string& image : images)
        wanted.push_back(resolved(image));
    std::vector<RunningProgram> found;
    for (const ProcessImage& process : otherProcessImages()) {
        for (std::size_t i = 0; i < wanted.size(); ++i) {
            if (process.image == wanted[i]) {
                found.push_back({process.id, i});
                break;
            }
        }
    }
    return found;
}

bool endProgram(const RunningProgram& program, const std::string& image,
                std::chrono::milliseconds limit) {
    const std::string wanted = resolved(image);
    if (imageOf(program.id) != wanted)
        return true;
    ::kill(static_cast<pid_t>(program.id), SIGKILL);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (imageOf(program.id) == wanted) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace quelvar::platform
