// Text values in the machine's registry: what one run leaves for the next. Each test works under
// a key of its own below SOFTWARE\QuelvarTest, removed at the end.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/machine_state.hpp"
#include "unit/windows/test_support.hpp"

namespace quelvar {
namespace {

constexpr const char* kTestRoot = "SOFTWARE\\QuelvarTest";

bool keyExists(const std::string& key) {
    HKEY open = nullptr;
    const std::wstring wide(key.begin(), key.end());
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, wide.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &open) !=
        ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(open);
    return true;
}

class MachineValues : public ::testing::Test {
  protected:
    void TearDown() override {
        const std::wstring wide(key.begin(), key.end());
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, wide.c_str());
        RegDeleteKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\QuelvarTest", KEY_WOW64_64KEY, 0);
    }

    std::optional<std::string> read(const std::string& name) {
        auto value = platform::readMachineValue(key, name);
        EXPECT_TRUE(value.has_value()) << (value ? "" : value.error().text());
        return value ? *value : std::optional<std::string>("read failed");
    }

    // Whether an ordinary user (or an administrator) may read the key's values.
    bool canRead(bool ordinaryUser) {
        const std::wstring wide(key.begin(), key.end());
        HKEY open = nullptr;
        EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, wide.c_str(), 0, READ_CONTROL | KEY_WOW64_64KEY,
                                &open),
                  ERROR_SUCCESS);
        std::vector<BYTE> descriptor(4096);
        DWORD size = static_cast<DWORD>(descriptor.size());
        EXPECT_EQ(RegGetKeySecurity(open,
                                    OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                                        DACL_SECURITY_INFORMATION,
                                    descriptor.data(), &size),
                  ERROR_SUCCESS);
        RegCloseKey(open);
        const auto token = testing::impersonationToken(ordinaryUser);
        EXPECT_TRUE(token);
        return testing::accessAllowed(descriptor.data(), token.get(), KEY_QUERY_VALUE,
                                      {KEY_READ, KEY_WRITE, KEY_EXECUTE, KEY_ALL_ACCESS});
    }

    // Below the root, two levels deep, so that making the key makes its parent too.
    const std::string key = std::string(kTestRoot) + "\\" + std::to_string(GetCurrentProcessId()) +
                            "-" + std::to_string(GetTickCount64()) + "\\Setup";
};

TEST_F(MachineValues, ReadBackWhatWasWrittenLast) {
    const struct {
        const char* what;
        std::string first;
        std::string second;
    } cases[] = {
        {"plain", "install:placing", "install:registering"},
        {"empty, then text", "", "x"},
        {"beyond ASCII", "C:\\Quelvar\\.preparo-\xC3\xA7\xC3\xA3o", "\xE6\x97\xA5\xE6\x9C\xAC"},
        {"long", std::string(5000, 'a'), "short"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(platform::writeMachineValue(key, "Operation", c.first)) << c.what;
        EXPECT_EQ(read("Operation"), std::optional<std::string>(c.first)) << c.what;
        ASSERT_TRUE(platform::writeMachineValue(key, "Operation", c.second)) << c.what;
        EXPECT_EQ(read("Operation"), std::optional<std::string>(c.second)) << c.what;
    }
}

TEST_F(MachineValues, MissingIsAbsentAndDeletingItSucceeds) {
    EXPECT_EQ(read("Operation"), std::nullopt);  // no key at all
    EXPECT_TRUE(platform::deleteMachineValue(key, "Operation"));
    ASSERT_TRUE(platform::writeMachineValue(key, "Other", "kept"));
    EXPECT_EQ(read("Operation"), std::nullopt);  // the key without the value
    EXPECT_TRUE(platform::deleteMachineValue(key, "Operation"));
    EXPECT_EQ(read("Other"), std::optional<std::string>("kept"));
}

TEST_F(MachineValues, TheKeyGoesWithItsLastValue) {
    ASSERT_TRUE(platform::writeMachineValue(key, "Operation", "a"));
    ASSERT_TRUE(platform::writeMachineValue(key, "Staging", "b"));
    ASSERT_TRUE(platform::deleteMachineValue(key, "Operation"));
    EXPECT_EQ(read("Operation"), std::nullopt);
    EXPECT_EQ(read("Staging"), std::optional<std::string>("b"));
    EXPECT_TRUE(keyExists(key));
    ASSERT_TRUE(platform::deleteMachineValue(key, "Staging"));
    EXPECT_FALSE(keyExists(key));
    EXPECT_EQ(read("Staging"), std::nullopt);
}

TEST_F(MachineValues, AValueOfAnotherTypeIsAnErrorNotText) {
    // Only this program writes here; a number where text belongs is not taken as some text.
    ASSERT_TRUE(platform::writeMachineValue(key, "Other", "x"));
    const std::wstring wide(key.begin(), key.end());
    const DWORD number = 7;
    ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, wide.c_str(), L"Operation", REG_DWORD, &number,
                              sizeof number),
              ERROR_SUCCESS);
    EXPECT_FALSE(platform::readMachineValue(key, "Operation").has_value());
}

// A record may keep a secret (the configuration an install replaced): an ordinary user reads
// nothing of the key, whether the program made it or found it made with the inherited list.
// Wine keeps a key's list, and AccessCheck judges it for real.
TEST_F(MachineValues, OnlyAdministratorsReadTheKey) {
    // Made by the program.
    ASSERT_TRUE(platform::writeMachineValue(key, "Operation", "secret"));
    EXPECT_FALSE(canRead(true));
    EXPECT_TRUE(canRead(false));

    // Made before with the list HKLM\SOFTWARE passes on (Users read), then written to.
    TearDown();
    const std::wstring wide(key.begin(), key.end());
    HKEY made = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, wide.c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &made, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(made);
    ASSERT_TRUE(platform::writeMachineValue(key, "Operation", "secret"));
    EXPECT_FALSE(canRead(true));
    EXPECT_TRUE(canRead(false));
}

// What the system reads on behalf of whoever starts a program (an image name's start options):
// the bytes as written, as a binary value, in a key that gets no list of the program's own, so
// that it keeps what its parent passes on (Users read, for the start options) and a user's start
// still finds them. Wine gives a new key a default list rather than its parent's, so what is
// seen here is that no protected list was set.
TEST_F(MachineValues, BytesAreBinaryInAKeyLeftWithTheListItInherits) {
    const std::string bytes("\0\0\0\0\0\0\0\x10", 8);
    ASSERT_TRUE(platform::writeMachineBytes(key, "MitigationOptions", bytes));
    const std::wstring wide(key.begin(), key.end());
    std::string seen(64, '\0');
    DWORD size = static_cast<DWORD>(seen.size());
    ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, wide.c_str(), L"MitigationOptions",
                           RRF_RT_REG_BINARY | RRF_SUBKEY_WOW6464KEY, nullptr, seen.data(), &size),
              ERROR_SUCCESS);
    seen.resize(size);
    EXPECT_EQ(seen, bytes);

    const auto listIsProtected = [&] {
        HKEY open = nullptr;
        EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, wide.c_str(), 0, READ_CONTROL | KEY_WOW64_64KEY,
                                &open),
                  ERROR_SUCCESS);
        std::vector<BYTE> descriptor(4096);
        DWORD length = static_cast<DWORD>(descriptor.size());
        EXPECT_EQ(RegGetKeySecurity(open, DACL_SECURITY_INFORMATION, descriptor.data(), &length),
                  ERROR_SUCCESS);
        RegCloseKey(open);
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        EXPECT_TRUE(GetSecurityDescriptorControl(descriptor.data(), &control, &revision));
        return (control & SE_DACL_PROTECTED) != 0;
    };
    EXPECT_FALSE(listIsProtected());
    // The same check does tell a closed key: a text value's.
    ASSERT_TRUE(platform::writeMachineValue(key, "Other", "x"));
    EXPECT_TRUE(listIsProtected());
    ASSERT_TRUE(platform::deleteMachineValue(key, "Other"));
    ASSERT_TRUE(platform::deleteMachineValue(key, "MitigationOptions"));
    EXPECT_FALSE(keyExists(key));
}

}  // namespace
}  // namespace quelvar
