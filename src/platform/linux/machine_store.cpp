// Machine values as files (one per value, under a folder per key) and the operation lock as an
// exclusive lock on a file, which the system lets go when the holder dies.
#include "platform/linux/machine_store.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <utility>

#include "platform/files.hpp"
#include "platform/linux/folder_chain.hpp"
#include "platform/linux/mutation_journal.hpp"
#include "platform/machine_state.hpp"

namespace quelvar::platform {
namespace {

std::mutex storeMu;
std::string storeFolder;

std::string errnoText(const std::string& what, int error) {
    return what + ": " + std::strerror(error);
}

std::string currentStore() {
    const std::lock_guard lock(storeMu);
    if (storeFolder.empty()) {
        // A process's own: a process id comes back for later processes, which must not find
        // the records an earlier one left (a test's pending placement, say) as their machine's.
        std::random_device random;
        storeFolder = (std::filesystem::temp_directory_path() /
                       ("quelvar-machine-" + std::to_string(::getpid()) + "-" +
                        std::to_string(random()) + std::to_string(random())))
                          .string();
    }
    return storeFolder;
}

// A key's folder: its separators turned into one level each, so "SOFTWARE\Quelvar\Setup" is
// <store>/SOFTWARE/Quelvar/Setup.
std::filesystem::path keyFolder(const std::string& key) {
    std::filesystem::path folder = currentStore();
    std::string part;
    for (const char c : key + "\\") {
        if (c == '\\' || c == '/') {
            if (!part.empty())
                folder /= part;
            part.clear();
        } else {
            part += c;
        }
    }
    return folder;
}

}  // namespace

namespace native {

ScopedMachineStore::ScopedMachineStore(std::string folder) {
    const std::lock_guard lock(storeMu);
    previous_ = std::exchange(storeFolder, std::move(folder));
}

ScopedMachineStore::~ScopedMachineStore() {
    const std::lock_guard lock(storeMu);
    storeFolder = std::move(previous_);
}

}  // namespace native

Result<std::optional<std::string>> readMachineValue(const std::string& key,
                                                    const std::string& name) {
    const std::filesystem::path path = keyFolder(key) / name;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
        return std::optional<std::string>();
    auto text = readFile(path.string());
    if (!text)
        return fail(text.error());
    return std::optional<std::string>(std::move(*text));
}

Status writeMachineValue(const std::string& key, const std::string& name, std::string_view text) {
    const std::filesystem::path folder = keyFolder(key);
    // One call on Windows (the key made if need be, the value set, the key flushed): one here.
    if (native::beforeMutation(native::Mutation::registryWrite, key + "\\" + name, {},
                               native::Durability::flushed) != 0)
        return fail(errnoText("write " + key + "\\" + name, errno));
    if (auto made = native::makeFolderChain(folder.string()); !made)
        return made;
    return native::writeStoreFile((folder / name).string(), text);
}

// The stand-in keeps no access lists and no value types: the bytes are the file.
Status writeMachineBytes(const std::string& key, const std::string& name, std::string_view bytes) {
    return writeMachineValue(key, name, bytes);
}

Status deleteMachineValue(const std::string& key, const std::string& name) {
    const std::filesystem::path folder = keyFolder(key);
    if (native::beforeMutation(native::Mutation::registryDelete, key + "\\" + name, {},
                               native::Durability::flushed) != 0)
        return fail(errnoText("delete " + key + "\\" + name, errno));
    std::error_code ec;
    std::filesystem::remove(folder / name, ec);
    if (ec)
        return fail(errnoText((folder / name).string(), ec.value()));
    if (std::filesystem::is_empty(folder, ec))
        std::filesystem::remove(folder, ec);
    return {};
}

Result<std::optional<OperationLock>> OperationLock::tryTake() {
    const std::string store = currentStore();
    if (auto made = native::makeFolderChain(store); !made)
        return fail(made.error());
    const std::string path = childPath(store, "operation.lock");
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(errnoText("open " + path, errno));
    // An open file description of its own: a second take in this process conflicts as a second
    // process would.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK)
            return std::optional<OperationLock>();
        return fail(errnoText("lock " + path, error));
    }
    return std::optional<OperationLock>(OperationLock(fd, false));
}

OperationLock::~OperationLock() {
    if (handle_ >= 0)
        ::close(static_cast<int>(handle_));
}

// The stand-in's user registry is the command recorder of the tests: nothing to flush.
Status flushUserRegistry(const std::string&) {
    return {};
}

}  // namespace quelvar::platform
