// The native stand-ins for the machine's registry and the operation lock, in a folder of the
// test's own.
#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>

#include "platform/files.hpp"
#include "platform/linux/machine_store.hpp"
#include "platform/machine_state.hpp"
#include "support/temp_dir.hpp"

namespace quelvar {
namespace {

// Checks that machine values written under one key read back, and that the operation lock has a
// single holder at a time. Each test first points the store at its own temporary folder, so
// neither sees the other's state. Reads and lock attempts go through helpers that report a failed
// call separately from an absent value or a held lock.
constexpr const char* kKey = "SOFTWARE\\Quelvar\\Setup";

std::optional<std::string> read(const std::string& name) {
    auto value = platform::readMachineValue(kKey, name);
    EXPECT_TRUE(value.has_value());
    // A failed read yields a text rather than nullopt, so it can't pass for an absent value.
    return value ? *value : std::optional<std::string>("read failed");
}

TEST(MachineStore, ValuesReadBackAndGoWithTheirKey) {
    const test::TempDir temp;
    const platform::native::ScopedMachineStore store(temp.path());
    EXPECT_EQ(read("Operation"), std::nullopt);
    // Deleting a value that was never written still succeeds.
    EXPECT_TRUE(platform::deleteMachineValue(kKey, "Operation"));
    ASSERT_TRUE(platform::writeMachineValue(kKey, "Operation", "install:placing"));
    ASSERT_TRUE(platform::writeMachineValue(kKey, "Operation", "install:registering"));
    ASSERT_TRUE(platform::writeMachineValue(kKey, "Staging", ".preparo-1"));
    EXPECT_EQ(read("Operation"), std::optional<std::string>("install:registering"));
    ASSERT_TRUE(platform::deleteMachineValue(kKey, "Operation"));
    EXPECT_EQ(read("Operation"), std::nullopt);
    EXPECT_EQ(read("Staging"), std::optional<std::string>(".preparo-1"));
    ASSERT_TRUE(platform::deleteMachineValue(kKey, "Staging"));
    // Removing the last value takes the key's folder with it.
    EXPECT_FALSE(platform::exists(temp.file("SOFTWARE/Quelvar/Setup")));
}

bool take(std::optional<platform::OperationLock>* out = nullptr) {
    auto lock = platform::OperationLock::tryTake();
    EXPECT_TRUE(lock.has_value());
    if (!lock || !*lock)
        return false;
    // Moving the lock out keeps it held after return; otherwise it ends with this call.
    if (out != nullptr)
        out->emplace(std::move(**lock));
    return true;
}

TEST(MachineStore, TheLockHasOneHolderUntilReleased) {
    const test::TempDir temp;
    const platform::native::ScopedMachineStore store(temp.path());
    {
        std::optional<platform::OperationLock> held;
        ASSERT_TRUE(take(&held));
        EXPECT_FALSE(take()) << "the same thread";
        // get() waits for the other thread while held is still in scope.
        EXPECT_FALSE(std::async(std::launch::async, [] { return take(); }).get())
            << "another thread";
    }
    EXPECT_TRUE(take()) << "after release";
}

}  // namespace
}  // namespace quelvar
