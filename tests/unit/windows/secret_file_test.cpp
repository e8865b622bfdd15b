// Reading a file that holds a secret: what is judged (owner and access list) and what is read
// come through one handle that admits no writer, on the file's one and only name.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "platform/account.hpp"
#include "platform/files.hpp"
#include "platform/windows/handles.hpp"
#include "support/disk.hpp"
#include "support/temp_dir.hpp"
#include "unit/windows/test_support.hpp"

namespace {

namespace fs = std::filesystem;
namespace platform = quelvar::platform;
using quelvar::platform::windows::UniqueHandle;
using quelvar::testing::widePath;

bool isSidText(const std::string& text) {
    static const std::regex sid("S-1-[0-9]+(-[0-9]+)+");
    return std::regex_match(text, sid);
}

void writeFile(const std::string& path, const std::string& bytes) {
    ASSERT_TRUE(quelvar::test::writeFile(path, bytes));
}

TEST(SecretFile, ReadsContentOwnerAndGrants) {
    const quelvar::test::TempDir temp;
    const std::string path = temp.file("token.txt");
    const std::string content("line one\r\n\0binary\xff tail", 24);
    writeFile(path, content);

    const auto secret = platform::readSecretFile(path, 1024);
    ASSERT_TRUE(secret) << secret.error().text();
    EXPECT_EQ(secret->content, content);
    EXPECT_TRUE(isSidText(secret->access.owner)) << secret->access.owner;
    EXPECT_FALSE(secret->access.noAccessList);
    EXPECT_FALSE(secret->access.grants.empty());
    for (const auto& grant : secret->access.grants) {
        EXPECT_TRUE(isSidText(grant.sid)) << grant.sid;
        EXPECT_NE(grant.rights, 0u) << grant.sid;
        // Generic bits come back as the file rights they stand for.
        EXPECT_EQ(grant.rights & (GENERIC_ALL | GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE), 0u)
            << grant.sid;
    }
}

TEST(SecretFile, TheLimitIsCheckedAgainstTheSize) {
    const struct {
        std::size_t size;
        std::size_t limit;
        bool readable;
    } cases[] = {{100, 99, false}, {100, 100, true}, {0, 0, true}, {200000, 199999, false}};
    for (const auto& c : cases) {
        const quelvar::test::TempDir temp;
        const std::string path = temp.file("token.txt");
        writeFile(path, std::string(c.size, 'k'));
        const auto secret = platform::readSecretFile(path, c.limit);
        EXPECT_EQ(secret.has_value(), c.readable) << c.size << " bytes, limit " << c.limit;
        if (secret) {
            EXPECT_EQ(secret->content.size(), c.size);
        }
    }
}

// Nobody may change the file while it is judged and read: the open must fail while anyone
// holds it open for writing or deleting, and only then.
TEST(SecretFile, RefusedWhileAnotherHandleMayChangeIt) {
    const struct {
        const char* holder;
        DWORD access;
        bool readable;
    } cases[] = {
        {"writer", GENERIC_WRITE, false},
        {"appender", FILE_APPEND_DATA, false},
        {"deleter", DELETE, false},
        {"reader", GENERIC_READ, true},
    };
    for (const auto& c : cases) {
        const quelvar::test::TempDir temp;
        const std::string path = temp.file("token.txt");
        writeFile(path, "secret");
        const UniqueHandle other(CreateFileW(widePath(path).c_str(), c.access,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                             nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(other) << c.holder << ": " << GetLastError();
        const auto secret = platform::readSecretFile(path, 1024);
        EXPECT_EQ(secret.has_value(), c.readable)
            << c.holder << ": " << (secret ? std::string("read") : secret.error().text());
    }
}

// A name that leads to a file some other way than as its one plain name: the file judged
// would not be the only file that name can reach, or the list judged not that of what is read.
TEST(SecretFile, RefusesADirectoryAndAFileWithASecondName) {
    const quelvar::test::TempDir temp;
    ASSERT_TRUE(quelvar::test::makeDirectories(temp.file("folder")));
    EXPECT_FALSE(platform::readSecretFile(temp.file("folder"), 1024));

    const std::string file = temp.file("token.txt");
    writeFile(file, "secret");
    ASSERT_TRUE(platform::readSecretFile(file, 1024)) << "readable while it has one name";
    std::error_code ec;
    fs::create_hard_link(widePath(file), widePath(temp.file("second-name.txt")), ec);
    ASSERT_FALSE(ec) << "no hard link: " << ec.message();
    EXPECT_FALSE(platform::readSecretFile(file, 1024));
}

TEST(SecretFile, RefusesALink) {
    const quelvar::test::TempDir temp;
    const std::string target = temp.file("target.txt");
    writeFile(target, "secret");
    const std::string link = temp.file("link.txt");
    std::error_code ec;
    fs::create_symlink(widePath(target), widePath(link), ec);
    // Wine 8 reports success and makes nothing, and shows no link to a file as one (a Unix link
    // made in the prefix reads as the plain file it leads to).
    const DWORD attributes = GetFileAttributesW(widePath(link).c_str());
    if (ec || attributes == INVALID_FILE_ATTRIBUTES ||
        !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        GTEST_SKIP() << "no link to a file that this system shows as one";
    }
    EXPECT_FALSE(platform::readSecretFile(link, 1024));
}

}  // namespace
