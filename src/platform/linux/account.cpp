// The native stand-ins for the account, a secret file's access and the parent's console. The
// account is the Unix user as a made-up SID; a file's access list is made from its mode the way
// Wine makes one up: the owner's bits for the owner, the group's for Users, the others' for
// Everyone.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "platform/account.hpp"
#include "platform/console.hpp"
#include "platform/linux/account_standin.hpp"
#include "platform/linux/folders_on_the_way.hpp"
#include "platform/processes.hpp"

namespace quelvar::platform {
namespace {

// One record for the whole process, which the public functions read and the Scoped objects at the
// end of the file change. `mu` guards every field and is not recursive, so code that holds it must
// not call another function here that locks it.
struct AccountState {
    std::mutex mu;
    std::optional<std::string> sid;
    bool desktopUserPresent = true;
    // When set, this answers desktopUserSid() by itself, whatever `desktopUserPresent` says.
    std::optional<std::string> desktopSid;
    // Registries told loaded or not, with the profile folder of those that are not; any other
    // SID's counts as loaded.
    std::map<std::string, std::pair<bool, std::string>> registries;
    bool capturing = false;
    bool connected = true;
    std::vector<std::string> captured;
};

AccountState& state() {
    static AccountState s;
    return s;
}

// Uid 1000 becomes "S-1-5-21-0-0-0-1000".
std::string sidOfUid(uid_t uid) {
    return "S-1-5-21-0-0-0-" + std::to_string(uid);
}

// Files this process's user made belong to the account the program plays (SYSTEM, in a test of
// a management tool's run), as a file made by that account would.
std::string ownerSid(uid_t uid) {
    AccountState& s = state();
    const std::lock_guard lock(s.mu);
    if (uid == ::geteuid() && s.sid)
        return *s.sid;
    return sidOfUid(uid);
}

// Windows' access bits for a Unix permission triple.
std::uint32_t rightsOf(unsigned bits) {
    // The masks share their standard-rights bits, so they are combined with OR, not added: bits 6
    // (read and write) give 0x120089 | 0x120116 = 0x12019f.
    std::uint32_t rights = 0;
    if (bits & 4)
        rights |= 0x120089;  // FILE_GENERIC_READ
    if (bits & 2)
        rights |= 0x120116;  // FILE_GENERIC_WRITE
    if (bits & 1)
        rights |= 0x1200a0;  // FILE_GENERIC_EXECUTE
    return rights;
}

}  // namespace

Result<std::string> processUserSid() {
    AccountState& s = state();
    const std::lock_guard lock(s.mu);
    return s.sid ? *s.sid : sidOfUid(::geteuid());
}

// Every account SID of the machine's shape stands for a user here: the stand-in has no groups
// to tell apart.
Result<bool> isUserAccount(const std::string& sid) {
    return sid.starts_with("S-1-5-21-");
}

bool desktopUserPresent() {
    AccountState& s = state();
    const std::lock_guard lock(s.mu);
    return s.desktopUserPresent;
}

Result<std::string> desktopUserSid() {
    AccountState& s = state();
    const std::lock_guard lock(s.mu);
    if (s.desktopSid)
        return *s.desktopSid;
    if (!s.desktopUserPresent)
        return fail("nenhum usuario conectado a area de trabalho");
    // The same answer as processUserSid(), worked out here because calling that function would
    // lock `mu` a second time.
    return s.sid ? *s.sid : sidOfUid(::geteuid());
}

bool userRegistryLoaded(const std::string& sid) {
    AccountState& s = state();
    const std::lock_guard lock(s.mu);
    if (const auto found = s.registries.find(sid); found != s.registries.end())
        return found->second.first;
    // A SID without an entry counts as loaded if it at least looks like one; other text does not.
    return sid.starts_with("S-");
}

Result<std::optional<std::string>> userProfileFolder(const std::string& sid) {
    AccountState& s = state();
    const std::lock_guard lock(s.mu);
    // An entry with an empty folder is answered like no entry at all: success with an absent
    // value, not an error.
    if (const auto found = s.registries.find(sid);
        found != s.registries.end() && !found->second.second.empty()) {
        return std::optional<std::string>(found->second.second);
    }
    return std::optional<std::string>();
}

Result<SecretFile> readSecretFile(const std::string& path, std::size_t limit) {
    auto way = openTheWayTo(path);
    if (!way)
        return fail(way.error());
    const OwnedDescriptor opened(
        ::openat(way->folder.get(), way->name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    const int fd = opened.get();
    if (fd < 0)
        return fail(path + ": " + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return fail(path + ": " + std::strerror(errno));
    if (!S_ISREG(st.st_mode))
        return fail(path + ": nao e um arquivo comum");
    if (st.st_nlink > 1)
        return fail(path + ": o arquivo tem mais de um nome");
    if (static_cast<std::uint64_t>(st.st_size) > limit)
        return fail(path + ": maior que " + std::to_string(limit) + " bytes");

    SecretFile file;
    file.access.owner = ownerSid(st.st_uid);
    const struct {
        const char* sid;
        const char* name;
        unsigned bits;
    } grants[] = {{nullptr, "", (st.st_mode >> 6) & 7u},
                  {"S-1-5-32-545", "BUILTIN\\Users", (st.st_mode >> 3) & 7u},
                  {"S-1-1-0", "Everyone", st.st_mode & 7u}};
    for (const auto& grant : grants) {
        if (grant.bits == 0)
            continue;
        file.access.grants.push_back({.sid = grant.sid ? grant.sid : file.access.owner,
                                      .name = grant.name,
                                      .rights = rightsOf(grant.bits)});
    }
    file.content.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < file.content.size()) {
        const ssize_t n = ::read(fd, file.content.data() + got, file.content.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail(path + ": leitura incompleta");
        got += static_cast<std::size_t>(n);
    }
    return file;
}

bool connectParentOutput() {
    AccountState& s = state();
    const std::lock_guard lock(s.mu);
    return s.connected;
}

void writeOutputLine(std::string_view line) {
    AccountState& s = state();
    const std::lock_guard lock(s.mu);
    // Tested before `capturing`, so a capture made with `connected` false records nothing, as a
    // program without an output would show nothing.
    if (!s.connected)
        return;
    if (s.capturing) {
        s.captured.emplace_back(line);
        return;
    }
    // The lock is held across the three calls, which keeps a line and its break together; the
    // flush hands the line on at once even when stdout is a pipe or file.
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

namespace native {

// Keeps the replaced values for the destructor to put back, so nested objects must end in reverse
// order of creation.
ScopedAccount::ScopedAccount(std::string sid, bool present) {
    AccountState& s = state();
    const std::lock_guard lock(s.mu);
    previousSid_ = std::exchange(s.sid, std::move(sid));
    previousPresent_ = std::exchange(s.desktopUserPresent, present);
}

ScopedAccount::~ScopedAccount() {
    AccountState& s = state();
    const std::lock_guard lock(s.mu);
    s.sid = previousSid_;
    s.desktopUserPresent = previousPresent_;
}

ScopedDesktopUser::ScopedDesktopUser(std::string sid) {
    AccountState& s = state();
    const std::lock_guard lock(s.mu);
    previous_ = std::exchange(s.desktopSid, std::move(sid));
}

ScopedDesktopUser::~ScopedDesktopUser() {
    AccountState& s = state();
    const std::lock_guard lock(s.mu);
    s.desktopSid = previous_;
}

ScopedUserRegistry::ScopedUserRegistry(std::string name, bool loaded, std::string profileFolder)
    : name_(std::move(name)) {
    AccountState& s = state();
    const std::lock_guard lock(s.mu);
    s.registries[name_] = {loaded, std::move(profileFolder)};
}

ScopedUserRegistry::~ScopedUserRegistry() {
    AccountState& s = state();
    const std::lock_guard lock(s.mu);
    // Removes the entry instead of restoring an earlier one: the SID goes back to the default
    // answers.
    s.registries.erase(name_);
}

// Starts with an empty list; the destructor sets fixed values, not capturing and connected,
// whatever held before.
ScopedOutputCapture::ScopedOutputCapture(bool connected) {
    AccountState& s = state();
    const std::lock_guard lock(s.mu);
    s.capturing = true;
    s.connected = connected;
    s.captured.clear();
}

ScopedOutputCapture::~ScopedOutputCapture() {
    AccountState& s = state();
    const std::lock_guard lock(s.mu);
    s.capturing = false;
    s.connected = true;
    s.captured.clear();
}

std::vector<std::string> ScopedOutputCapture::lines() const {
    AccountState& s = state();
    const std::lock_guard lock(s.mu);
    // Returns a copy taken under the lock, so other threads may go on writing; it must be asked
    // for before the capture ends, which clears the list.
    return s.captured;
}

}  // namespace native
}  // namespace quelvar::platform
