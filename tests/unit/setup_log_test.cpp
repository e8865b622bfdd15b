#include "setup/layout/setup_log.hpp"

#include <gtest/gtest.h>

#include <algorithm>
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
#include "support/log_folder.hpp"
#include "support/scoped_override.hpp"
#include "support/temp_dir.hpp"

namespace quelvar {
namespace {

class SetupLogTest : public testing::Test {
  protected:
    void SetUp() override { layout().setupLogPath = dir_.file("data/deeper/setup.log"); }
    std::string folder() const { return platform::parentDirectory(layout().setupLogPath); }
    std::string content() const { return test::slurp(layout().setupLogPath); }
    // What a mode does once it holds the data folder as this program's own.
    void holdFolder() const { ASSERT_TRUE(test::daPastaAoLog()); }

    test::ScopedLayout keptLayout_;
    test::TempDir dir_;
};

// The messages of the log's lines, each stamp checked and taken off (no regular expression: a
// line may be a mebibyte long).
std::vector<std::string> messagesOf(const std::string& text) {
    static const std::regex stamp(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}  )");
    constexpr std::size_t kStamp = 21;
    std::vector<std::string> messages;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_TRUE(std::regex_match(line.substr(0, kStamp), stamp)) << line.substr(0, 80);
        messages.push_back(line.substr(std::min(kStamp, line.size())));
    }
    return messages;
}

// Until a mode holds the data folder, a line makes no folder (one it made would carry whatever
// rights it inherits, and be put aside by the first install); once held, the lines land in the
// order they were logged, and every later one follows them.
TEST_F(SetupLogTest, LinesWaitForTheHeldFolderAndLandInOrder) {
    setupLogf("[setup] wizard escutando em 127.0.0.1:%d", 7422);
    setupLog("[wizard] Autenticando conta...");
    EXPECT_FALSE(platform::exists(dir_.file("data")));

    holdFolder();
    setupLog("[wizard] Conta autenticada");
    const std::string text = content();
    EXPECT_EQ(
        messagesOf(text),
        (std::vector<std::string>{"[setup] wizard escutando em 127.0.0.1:7422",
                                  "[wizard] Autenticando conta...", "[wizard] Conta autenticada"}));
    EXPECT_EQ(text.find('\r'), std::string::npos);
}

// An uninstall removes the data folder: the log lets it go first, and what it says meanwhile
// waits, making nothing, until the folder made again is given to it.
TEST_F(SetupLogTest, LetGoTheLogWaitsForTheFolderMadeAgain) {
    holdFolder();
    setupLog("antes");
    setupLogSoltaPasta();
    std::filesystem::remove_all(std::filesystem::u8path(folder()));
    setupLog("sem pasta");
    EXPECT_FALSE(platform::exists(folder()));

    holdFolder();
    EXPECT_EQ(messagesOf(content()), std::vector<std::string>{"sem pasta"});
}

// While the data folder may be put aside (or the log is read and written again whole), lines
// wait in memory and touch no disk; they follow once the wait ends.
TEST_F(SetupLogTest, NothingIsWrittenWhileTheLogWaits) {
    holdFolder();
    setupLog("primeira");
    {
        const SetupLogEmEspera waiting;
        setupLog("segunda");
        EXPECT_EQ(messagesOf(content()), std::vector<std::string>{"primeira"});
    }
    EXPECT_EQ(messagesOf(content()), (std::vector<std::string>{"primeira", "segunda"}));
}

// Memory is bounded: the earliest lines are kept, and the log says how many did not fit.
TEST_F(SetupLogTest, LinesBeyondTheBoundAreCountedNotKept) {
    const std::string big(1u << 20, 'x');
    for (int i = 0; i < 5; ++i)
        setupLogf("%d %s", i, big);
    holdFolder();
    const auto messages = messagesOf(content());
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_TRUE(messages[2].starts_with("2 x"));
    EXPECT_TRUE(messages[3].starts_with("[log] 2 linhas ficaram de fora")) << messages[3];
}

TEST_F(SetupLogTest, ConcurrentWritersNeverMixALine) {
    holdFolder();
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
    holdFolder();
    setupLog("first\nsecond");
    const std::string text = content();
    EXPECT_TRUE(text.ends_with("  first\nsecond\n")) << text;
}

TEST_F(SetupLogTest, AnUnwritableLogIsSilentlyDropped) {
    // The log's name is a directory: every write fails and logging goes on unaffected.
    holdFolder();
    ASSERT_TRUE(test::makeDirectories(layout().setupLogPath));
    setupLog("lost");
    EXPECT_TRUE(test::entriesOf(layout().setupLogPath).empty());
}

// The log's folder is one every user may write in: a link in its place, whether planted before
// the folder was held or after, or at the log's own name, would send the elevated program's lines
// into a file the user chose.
TEST_F(SetupLogTest, NothingIsWrittenThroughALink) {
    namespace fs = std::filesystem;
    const std::string victim = dir_.file("victim");
    struct Case {
        const char* name;
        bool heldBefore;  // the folder was given to the log before the link was planted
        bool atTheLog;    // the link stands at the log's name, not at the folder's
    };
    const Case cases[] = {
        {"the folder a link, never held", false, false},
        {"the held folder replaced by a link", true, false},
        {"the log a link", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        fs::remove_all(fs::u8path(dir_.file("data")), ec);
        fs::remove_all(fs::u8path(victim), ec);
        setupLogRecomeca();
        ASSERT_TRUE(test::makeDirectories(victim));
        ASSERT_TRUE(test::makeDirectories(dir_.file("data")));
        if (c.heldBefore) {
            holdFolder();
            if (!c.atTheLog)
                fs::rename(fs::u8path(folder()), fs::u8path(dir_.file("data/gone")));
        }
        const bool planted =
            c.atTheLog ? (fs::create_symlink(fs::u8path(platform::childPath(victim, "setup.log")),
                                             fs::u8path(layout().setupLogPath), ec),
                          !ec)
                       : test::makeDirectoryLink(victim, folder());
        if (!planted) {
            std::cerr << "skipped: " << c.name << " (no links on this system)\n";
            continue;
        }
        setupLog("[setup] linha");
        EXPECT_TRUE(test::entriesOf(victim).empty())
            << testing::PrintToString(test::entriesOf(victim));
    }
}

TEST_F(SetupLogTest, NothingIsWrittenToAFileWithASecondName) {
    holdFolder();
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
