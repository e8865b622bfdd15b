// The administrator's own paths: the copy of this run's lines ("/log <file>") and the answer file
// ("/install /answers <file>"). The path is the administrator's, but its folders may be a user's:
// nothing is reached through a link at any level, and the copy is one file, opened once.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <string>

#include "platform/account.hpp"
#include "platform/files.hpp"
#include "setup/layout/layout.hpp"
#include "setup/layout/setup_log.hpp"
#include "support/disk.hpp"
#include "support/log_folder.hpp"
#include "support/scoped_override.hpp"
#include "support/temp_dir.hpp"

namespace quelvar {
namespace {

namespace fs = std::filesystem;

fs::path native(const std::string& utf8) {
    return fs::u8path(utf8);
}

bool writeFile(const std::string& path, const std::string& content) {
    return test::writeFile(path, content).has_value();
}

std::string entriesText(const std::string& folder) {
    std::string text;
    for (const std::string& name : test::entriesOf(folder))
        text += name + ";";
    return text;
}

// A link to a file, where the system can make one that its own file calls see as a link.
bool makeFileLink(const std::string& target, const std::string& link) {
    std::error_code ec;
    fs::create_symlink(native(target), native(link), ec);
    return !ec && fs::is_symlink(fs::symlink_status(native(link), ec));
}

class LogCopyTest : public testing::Test {
  protected:
    // The setup log of a test in `dir`; the copy is ended when the test is: a path refused
    // leaves none, so nothing of a test stays held open.
    static void startRunIn(const test::TempDir& dir) {
        layout().setupLogPath = dir.file("setup/setup.log");
        ASSERT_TRUE(test::daPastaAoLog());
    }
    static void endCopy(const test::TempDir& dir) { (void)copiaLogPara(dir.path()); }

    test::ScopedLayout keptLayout_;
};

TEST_F(LogCopyTest, TakesANewOrPlainFileAndRefusesAnyOtherLeavingItUntouched) {
    struct Case {
        const char* name;
        const char* log;                                  // the /log path inside the test's folder
        std::function<bool(const test::TempDir&)> plant;  // false: not on this system
        bool accepted;
        // Accepted: what the file held before this run's lines. Refused: what must not change.
        std::function<std::string(const test::TempDir&)> before;
        const char* reasonNames = nullptr;  // a part of the path the refusal names
    };
    const auto nothing = [](const test::TempDir&) { return true; };
    const auto empty = [](const test::TempDir&) { return std::string(); };
    const Case cases[] = {
        {"a new file", "logs/run.log", nothing, true, empty},
        {"a plain file already there", "logs/run.log",
         [](const test::TempDir& d) { return writeFile(d.file("logs/run.log"), "de antes\n"); },
         true, [](const test::TempDir&) { return std::string("de antes\n"); }},
        {"a file with a second name", "logs/run.log",
         [](const test::TempDir& d) {
             std::error_code ec;
             return writeFile(d.file("elsewhere.txt"), "outro\n") &&
                    (fs::create_hard_link(native(d.file("elsewhere.txt")),
                                          native(d.file("logs/run.log")), ec),
                     !ec);
         },
         false, [](const test::TempDir& d) { return test::slurp(d.file("elsewhere.txt")); }},
        {"a directory at the name", "logs/run.log",
         [](const test::TempDir& d) {
             return test::makeDirectories(d.file("logs/run.log")).has_value();
         },
         false, [](const test::TempDir& d) { return entriesText(d.file("logs/run.log")); }},
        {"a link at the name", "logs/run.log",
         [](const test::TempDir& d) {
             return writeFile(d.file("alvo.txt"), "alvo\n") &&
                    makeFileLink(d.file("alvo.txt"), d.file("logs/run.log"));
         },
         false, [](const test::TempDir& d) { return test::slurp(d.file("alvo.txt")); }},
        {"the file's folder a link", "via/run.log",
         [](const test::TempDir& d) {
             return test::makeDirectories(d.file("victim")).has_value() &&
                    test::makeDirectoryLinkEvenUnderWine(d.file("victim"), d.file("via"));
         },
         false, [](const test::TempDir& d) { return entriesText(d.file("victim")); }, "via"},
        {"a folder further up a link", "via/logs/run.log",
         [](const test::TempDir& d) {
             return test::makeDirectories(d.file("victim/logs")).has_value() &&
                    test::makeDirectoryLinkEvenUnderWine(d.file("victim"), d.file("via"));
         },
         false, [](const test::TempDir& d) { return entriesText(d.file("victim/logs")); }, "via"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const test::TempDir dir;
        startRunIn(dir);
        ASSERT_TRUE(test::makeDirectories(dir.file("logs")));
        if (!c.plant(dir)) {
            std::cerr << "skipped: " << c.name << " (not on this system)\n";
            continue;
        }
        const std::string before = c.before(dir);
        const std::string log = dir.file(c.log);
        const Status copied = copiaLogPara(log);
        setupLog("[teste] uma linha da execucao");
        if (c.accepted) {
            EXPECT_TRUE(copied) << copied.error().text();
            EXPECT_EQ(test::slurp(log), before + test::slurp(layout().setupLogPath));
        } else {
            ASSERT_FALSE(copied) << "accepted";
            EXPECT_EQ(c.before(dir), before);
            if (c.reasonNames) {
                EXPECT_NE(copied.error().text().find(dir.file(c.reasonNames)), std::string::npos)
                    << copied.error().text();
            }
        }
        endCopy(dir);
    }
}

// The lines go into the file that was checked, through the one handle opened then: a file moved
// away gets every line, and one put at its old name gets none.
TEST_F(LogCopyTest, EveryLineGoesThroughTheOneHandleOpenedAtTheStart) {
    const test::TempDir dir;
    startRunIn(dir);
    ASSERT_TRUE(test::makeDirectories(dir.file("logs")));
    const std::string log = dir.file("logs/run.log");
    ASSERT_TRUE(copiaLogPara(log));
    setupLog("[teste] primeira");
    std::error_code ec;
    fs::rename(native(log), native(dir.file("logs/moved.log")), ec);
    ASSERT_FALSE(ec) << ec.message();
    ASSERT_TRUE(writeFile(log, "de outro\n"));
    setupLog("[teste] segunda");
    setupLog("[teste] terceira");

    EXPECT_EQ(test::slurp(dir.file("logs/moved.log")), test::slurp(layout().setupLogPath));
    EXPECT_NE(test::slurp(layout().setupLogPath).find("terceira"), std::string::npos);
    EXPECT_EQ(test::slurp(log), "de outro\n");
    endCopy(dir);
}

// The answer file holds an account's password: it is judged and read only when no folder on the
// way to it is a link, which could lead to another file than the administrator named.
TEST(AnswerFilePath, ALinkAtAnyFolderOnTheWayIsRefused) {
    const struct {
        const char* name;
        const char* real;     // the file, by its own path
        const char* through;  // the same file, through "via", a link to "real"
    } cases[] = {
        {"the file's folder", "real/answers.json", "via/answers.json"},
        {"a folder further up", "real/deploy/answers.json", "via/deploy/answers.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const test::TempDir dir;
        const std::string real = dir.file(c.real);
        ASSERT_TRUE(test::makeDirectories(platform::parentDirectory(real)));
        ASSERT_TRUE(writeFile(real, R"({"email": "ana@example.com"})"));
        ASSERT_TRUE(platform::readSecretFile(real, 1024)) << "readable by its own path";
        if (!test::makeDirectoryLinkEvenUnderWine(dir.file("real"), dir.file("via"))) {
            std::cerr << "skipped: " << c.name << " (no directory links on this system)\n";
            continue;
        }
        const auto secret = platform::readSecretFile(dir.file(c.through), 1024);
        ASSERT_FALSE(secret) << "read through the link: " << secret->content;
        EXPECT_NE(secret.error().text().find(dir.file("via")), std::string::npos)
            << secret.error().text();
    }
}

}  // namespace
}  // namespace quelvar
