#include "setup/layout/setup_log.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/files.hpp"
#include "setup/layout/layout.hpp"
#include "support/disk.hpp"
#include "support/scoped_override.hpp"
#include "support/temp_dir.hpp"

namespace quelvar {
namespace {

class SetupLogTest : public testing::Test {
  protected:
    void SetUp() override { layout().setupLogPath = dir_.file("data/deeper/setup.log"); }
    std::string content() const { return test::slurp(layout().setupLogPath); }

    test::ScopedLayout keptLayout_;
    test::TempDir dir_;
};

TEST_F(SetupLogTest, CreatesTheDirectoryAndWritesStampedLines) {
    setupLogf("[setup] wizard escutando em 127.0.0.1:%d", 7422);
    setupLog("[wizard] Autenticando conta...");
    const std::regex line(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}  (.*)\n)");
    const std::string text = content();
    std::vector<std::string> messages;
    for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it) {
        messages.push_back((*it)[1]);
    }
    EXPECT_EQ(messages, (std::vector<std::string>{"[setup] wizard escutando em 127.0.0.1:7422",
                                                  "[wizard] Autenticando conta..."}));
    EXPECT_EQ(text.find('\r'), std::string::npos);
}

TEST_F(SetupLogTest, ConcurrentWritersNeverMixALine) {
    constexpr int kThreads = 8;
    constexpr int kLines = 200;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([t] {
            const std::string payload(300, static_cast<char>('a' + t));
            for (int i = 0; i < kLines; ++i)
                setupLogf("[test] %d %s", t, payload);
        });
    }
    for (auto& w : writers)
        w.join();
    std::istringstream lines(content());
    int count = 0;
    const std::regex whole(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}  \[test\] (\d) ([a-h])\2{299})");
    for (std::string l; std::getline(lines, l); ++count) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, whole)) << l.substr(0, 80);
        EXPECT_EQ(m[2].str()[0], 'a' + std::stoi(m[1]));
    }
    EXPECT_EQ(count, kThreads * kLines);
}

TEST_F(SetupLogTest, AMultiLineMessageIsWrittenUnchanged) {
    setupLog("first\nsecond");
    const std::string text = content();
    EXPECT_TRUE(text.ends_with("  first\nsecond\n")) << text;
}

TEST_F(SetupLogTest, AnUnwritableLogIsSilentlyDropped) {
    // The log path names a directory: every open fails and logging goes on unaffected.
    layout().setupLogPath = dir_.path();
    setupLog("lost");
    SUCCEED();
}

// The log's folder is one every user may write in: a link in its place, or a second name of the
// log file, would send the elevated program's lines into a file the user chose.
TEST_F(SetupLogTest, NothingIsWrittenThroughALink) {
    const std::string victim = dir_.file("victim");
    ASSERT_TRUE(test::makeDirectories(victim));
    ASSERT_TRUE(test::makeDirectories(dir_.file("data")));
    if (!test::makeDirectoryLink(victim, dir_.file("data/deeper")))
        GTEST_SKIP() << "no directory links on this system";
    setupLog("[setup] linha");
    EXPECT_TRUE(test::entriesOf(victim).empty()) << testing::PrintToString(test::entriesOf(victim));
}

TEST_F(SetupLogTest, NothingIsWrittenToAFileWithASecondName) {
    setupLog("[setup] primeira");
    const std::string other = dir_.file("elsewhere.txt");
    std::error_code ec;
    std::filesystem::create_hard_link(std::filesystem::u8path(layout().setupLogPath),
                                      std::filesystem::u8path(other), ec);
    if (ec)
        GTEST_SKIP() << "no hard links on this system";
    const std::string before = test::slurp(other);
    setupLog("[setup] segunda");
    EXPECT_EQ(test::slurp(other), before);
}

// The log is read back when an undo keeps it (and the configuration beside the programs when a
// run starts): through a link a user left, the elevated program would read a file of the user's
// choosing, one the user cannot read, into its own log.
TEST_F(SetupLogTest, NothingIsReadThroughALink) {
    namespace fs = std::filesystem;
    const std::string secret = dir_.file("secret/setup.log");
    ASSERT_TRUE(test::makeDirectories(dir_.file("secret")));
    ASSERT_TRUE(test::writeFile(secret, "only administrators read this"));
    struct Case {
        const char* name;
        std::function<bool()> plant;  // false: this system cannot make it
    };
    const std::string log = layout().setupLogPath;
    const Case cases[] = {
        {"the log a link to the secret",
         [&] {
             std::error_code ec;
             fs::create_symlink(fs::u8path(secret), fs::u8path(log), ec);
             return !ec;
         }},
        {"the log's folder a link to the secret's",
         [&] { return test::makeDirectoryLink(dir_.file("secret"), dir_.file("data/deeper")); }},
        {"the log a second name of the secret",
         [&] {
             std::error_code ec;
             fs::create_hard_link(fs::u8path(secret), fs::u8path(log), ec);
             return !ec;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        fs::remove_all(fs::u8path(dir_.file("data")), ec);
        ASSERT_TRUE(test::makeDirectories(dir_.file("data")));
        if (std::string(c.name).find("folder") == std::string::npos) {
            ASSERT_TRUE(test::makeDirectories(dir_.file("data/deeper")));
        }
        if (!c.plant()) {
            std::cerr << "skipped: " << c.name << " (not on this system)\n";
            continue;
        }
        const auto read = platform::readFile(log);
        EXPECT_FALSE(read.has_value()) << *read;
    }
    ASSERT_TRUE(test::removeFile(secret));
    ASSERT_TRUE(test::writeFile(log, "ours"));
    EXPECT_EQ(platform::readFile(log).value_or("failed"), "ours");
}

}  // namespace
}  // namespace quelvar
