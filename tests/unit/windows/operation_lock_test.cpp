// The machine-wide operation lock: one holder at a time across threads and processes, free again
// when its holder lets go or dies, and closed to ordinary users. A second process is this test
// program started again, holding the lock in LockHolder.Run.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "platform/files.hpp"
#include "platform/machine_state.hpp"
#include "platform/processes.hpp"
#include "platform/program.hpp"
#include "platform/windows/operation_lock.hpp"
#include "platform/windows/security_descriptor.hpp"
#include "platform/windows/text_conversion.hpp"
#include "support/disk.hpp"
#include "support/temp_dir.hpp"
#include "unit/windows/test_support.hpp"

namespace quelvar {
namespace {

using platform::OperationLock;
using platform::windows::toWide;
using quelvar::testing::ScopedEnvironment;

constexpr const wchar_t* kHolderVariable = L"QUELVAR_TEST_LOCK_HOLDER";

// The holder's half: takes the lock, says so in the file the variable names, and waits to be
// killed. In a normal run the variable is unset and this does nothing.
TEST(LockHolder, Run) {
    wchar_t ready[MAX_PATH * 2] = L"";
    if (GetEnvironmentVariableW(kHolderVariable, ready, MAX_PATH * 2) == 0)
        return;
    auto lock = OperationLock::tryTake();
    const bool held = lock && *lock;
    ASSERT_TRUE(
        quelvar::test::appendToFile(platform::windows::toUtf8(ready), held ? "held" : "not"));
    Sleep(60000);
}

// Another process of the program holding the lock until it is killed.
class OtherHolder {
  public:
    OtherHolder() {
        const std::string ready = temp_.file("ready");
        ScopedEnvironment mode(kHolderVariable, toWide(ready));
        auto child =
            platform::spawnHidden({.program = platform::executablePath().value(),
                                   .args = {"--gtest_filter=LockHolder.Run", "--gtest_brief=1"}});
        EXPECT_TRUE(child.has_value()) << (child ? "" : child.error().text());
        if (!child)
            return;
        child_.emplace(std::move(*child));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!platform::readFile(ready) && std::chrono::steady_clock::now() < deadline)
            Sleep(50);
        holds_ = platform::readFile(ready).value_or("") == "held";
    }
    OtherHolder(const OtherHolder&) = delete;
    OtherHolder& operator=(const OtherHolder&) = delete;
    ~OtherHolder() { kill(); }

    bool holds() const { return holds_; }
    void kill() {
        if (!child_)
            return;
        child_->terminate();
        (void)child_->wait();
        child_.reset();
    }

  private:
    test::TempDir temp_;
    std::optional<platform::ChildProcess> child_;
    bool holds_ = false;
};

// Whether tryTake gets the lock; the lock itself, when it does, in `out`.
bool take(std::optional<OperationLock>* out = nullptr) {
    auto lock = OperationLock::tryTake();
    EXPECT_TRUE(lock.has_value()) << (lock ? "" : lock.error().text());
    if (!lock || !*lock)
        return false;
    if (out != nullptr)
        out->emplace(std::move(**lock));
    return true;
}

TEST(OperationLock, OneHolderInThisProcessWhicheverThreadAsks) {
    {
        std::optional<OperationLock> held;
        ASSERT_TRUE(take(&held));
        EXPECT_FALSE(held->wasAbandoned());
        // The taking thread included: a mutex would let its owner in again.
        EXPECT_FALSE(take()) << "the same thread";
        EXPECT_FALSE(std::async(std::launch::async, [] { return take(); }).get())
            << "another thread";
        // A moved lock is still the one lock.
        std::optional<OperationLock> moved(std::move(*held));
        held.reset();
        EXPECT_FALSE(take()) << "after a move";
    }
    EXPECT_TRUE(take()) << "after release";
    // Released on another thread than the first take's, and taken there.
    EXPECT_TRUE(std::async(std::launch::async, [] { return take(); }).get());
}

TEST(OperationLock, OneHolderOnTheMachine) {
    {
        OtherHolder other;
        ASSERT_TRUE(other.holds());
        EXPECT_FALSE(take());
    }
    EXPECT_TRUE(take()) << "after the other process was killed";
    // And the other way round: while we hold it, another process gets nothing.
    std::optional<OperationLock> held;
    ASSERT_TRUE(take(&held));
    OtherHolder other;
    EXPECT_FALSE(other.holds());
}

TEST(OperationLock, AHolderThatDiesLeavesItAbandonedAndFree) {
    // Kept open here, so that the object outlives its holder (as it does while a second setup
    // waits for it).
    auto keep = platform::windows::openLockObject(platform::windows::kOperationLockName);
    ASSERT_TRUE(keep.has_value()) << keep.error().text();
    OtherHolder other;
    ASSERT_TRUE(other.holds());
    other.kill();
    std::optional<OperationLock> lock;
    ASSERT_TRUE(take(&lock));
    EXPECT_TRUE(lock->wasAbandoned());
}

TEST(OperationLock, AnObjectAUserMadeUnderItsNameIsNeverUsed) {
    // Where the lock has a Global\ name (Wine), a user can make that name first; where it lives
    // in the private namespace (Windows), the Global\ name has nothing to do with it.
    const std::wstring name = L"Squatted" + std::to_wstring(GetCurrentProcessId());
    auto userList = platform::windows::securityDescriptorFrom("D:P(A;;GA;;;WD)");
    ASSERT_TRUE(userList.has_value());
    SECURITY_ATTRIBUTES attributes{sizeof attributes, userList->get(), FALSE};
    const platform::windows::UniqueHandle squatter(
        CreateMutexW(&attributes, FALSE, (L"Global\\QuelvarSetup." + name).c_str()));
    ASSERT_TRUE(squatter);
    auto object = platform::windows::openLockObject(name);
    if (object)
        EXPECT_TRUE(object->scope) << "the user's mutex was taken for the lock";
    else
        EXPECT_NE(object.error().text().find("someone other than the administrators"),
                  std::string::npos)
            << object.error().text();
}

TEST(OperationLock, OnlyAdministratorsAndSystemMayOpenOrMakeIt) {
    // The same list guards the mutex and the namespace it is named in.
    auto descriptor =
        platform::windows::securityDescriptorFrom(platform::windows::kLockObjectAccess);
    ASSERT_TRUE(descriptor.has_value());
    constexpr DWORD kDirectoryQuery = 0x1, kDirectoryTraverse = 0x2, kDirectoryCreateObject = 0x4,
                    kDirectoryAll = STANDARD_RIGHTS_REQUIRED | 0xF;
    const struct {
        const char* what;
        GENERIC_MAPPING mapping;
        DWORD wanted;
    } cases[] = {
        {"wait on the mutex (hold it)",
         {STANDARD_RIGHTS_READ | MUTANT_QUERY_STATE, STANDARD_RIGHTS_WRITE,
          STANDARD_RIGHTS_EXECUTE | SYNCHRONIZE, MUTANT_ALL_ACCESS},
         SYNCHRONIZE},
        {"change the mutex's list",
         {STANDARD_RIGHTS_READ | MUTANT_QUERY_STATE, STANDARD_RIGHTS_WRITE,
          STANDARD_RIGHTS_EXECUTE | SYNCHRONIZE, MUTANT_ALL_ACCESS},
         WRITE_DAC},
        {"look up a name in the namespace",
         {STANDARD_RIGHTS_READ | kDirectoryQuery | kDirectoryTraverse, STANDARD_RIGHTS_WRITE,
          STANDARD_RIGHTS_EXECUTE | kDirectoryTraverse, kDirectoryAll},
         kDirectoryTraverse},
        {"make a name in the namespace",
         {STANDARD_RIGHTS_READ | kDirectoryQuery | kDirectoryTraverse, STANDARD_RIGHTS_WRITE,
          STANDARD_RIGHTS_EXECUTE | kDirectoryTraverse, kDirectoryAll},
         kDirectoryCreateObject},
    };
    const auto user = testing::impersonationToken(true);
    const auto admin = testing::impersonationToken(false);
    ASSERT_TRUE(user && admin);
    for (const auto& c : cases) {
        for (const bool ordinary : {true, false}) {
            EXPECT_EQ(testing::accessAllowed(descriptor->get(), (ordinary ? user : admin).get(),
                                             c.wanted, c.mapping),
                      !ordinary)
                << c.what << (ordinary ? ": an ordinary user" : ": an administrator");
        }
    }
}

}  // namespace
}  // namespace quelvar
