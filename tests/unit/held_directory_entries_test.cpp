// The entries of a held folder, reached from its handle alone: what a user may put at a name (a
// link to a folder of theirs, a folder, a file with a second name) is never entered, read,
// written or deleted through, and what the program does lands in the folder it holds.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "platform/files.hpp"
#include "platform/placement.hpp"
#include "support/temp_dir.hpp"

namespace quelvar::platform {
namespace {

using Purpose = HeldDirectory::Purpose;
namespace fs = std::filesystem;

void put(const std::string& path, const std::string& content) {
    fs::create_directories(fs::u8path(path).parent_path());
    std::ofstream(fs::u8path(path), std::ios::binary | std::ios::trunc) << content;
}

// Whatever the name leads to, second names and links included.
std::string contentAt(const std::string& path) {
    std::ifstream in(fs::u8path(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every operation on a name that a user turned into a link to a folder of theirs: refused or,
// for a removal and a whole-file write, done to the link itself; what the link leads to stays.
TEST(HeldDirectoryEntries, NothingGoesThroughALinkAtTheName) {
    test::TempDir dir;
    const std::string theirs = dir.file("theirs");
    put(childPath(theirs, "config.json"), "their file");
    const std::string folder = dir.file("data");
    fs::create_directories(fs::u8path(folder));
    if (!test::makeDirectoryLink(theirs, childPath(folder, "link")))
        GTEST_SKIP() << "no links here";
    const auto held = HeldDirectory::open(folder, Purpose::forList);
    ASSERT_TRUE(held.has_value()) << held.error().text();

    EXPECT_EQ(held->entryType("link"), EntryType::link);
    EXPECT_FALSE(held->openChild("link", Purpose::forList).has_value());
    EXPECT_FALSE(held->makeChild("link", "O:BAG:BAD:P(A;;FA;;;BA)").has_value());
    EXPECT_FALSE(held->appendToFile("link", "line\n"));
    EXPECT_FALSE(held->readFile("link").has_value());
    EXPECT_FALSE(held->fileSize("link").has_value());
    // Removed as itself where the system can open a link without following it (not under Wine,
    // where it stays); never what it points to.
    (void)held->removeEntry("link");
    EXPECT_EQ(contentAt(childPath(theirs, "config.json")), "their file");
    EXPECT_EQ(test::entriesOf(theirs), std::vector<std::string>{"config.json"});
}

TEST(HeldDirectoryEntries, WritesReadsAppendsAndRemovesInTheHeldFolder) {
    test::TempDir dir;
    const std::string folder = dir.file("data");
    fs::create_directories(fs::u8path(folder));
    const auto held = HeldDirectory::open(folder, Purpose::forList);
    ASSERT_TRUE(held.has_value()) << held.error().text();

    EXPECT_EQ(held->entryType("config.json"), EntryType::missing);
    ASSERT_TRUE(held->writeFile("config.json", "one"));
    ASSERT_TRUE(held->writeFile("config.json", "two"));
    // Seen at once through the same held folder (Wine answers a handle's listings from its first).
    EXPECT_EQ(held->entryType("config.json"), EntryType::other);
    EXPECT_EQ(held->readFile("config.json").value_or(""), "two");
    EXPECT_FALSE(held->readFile("config.json", 2).has_value());  // over the limit
    EXPECT_EQ(held->fileSize("config.json").value_or(0), 3u);
    EXPECT_FALSE(held->fileSize("absent").has_value());
    ASSERT_TRUE(held->appendToFile("setup.log", "a\n"));
    ASSERT_TRUE(held->appendToFile("setup.log", "b\n"));
    EXPECT_EQ(test::slurp(childPath(folder, "setup.log")), "a\nb\n");

    const auto made = held->makeChild("chunks", "O:BAG:BAD:P(A;;FA;;;BA)");
    ASSERT_TRUE(made.has_value()) << made.error().text();
    EXPECT_FALSE(held->makeChild("chunks", "O:BAG:BAD:P(A;;FA;;;BA)").has_value());  // never reused
    ASSERT_TRUE(made->writeFile("blob", "b"));
    EXPECT_EQ(test::slurp(childPath(childPath(folder, "chunks"), "blob")), "b");
    const auto child = held->openChild("chunks", Purpose::forList);
    ASSERT_TRUE(child.has_value()) << child.error().text();
    EXPECT_EQ(child->identity().value(), made->identity().value());

    EXPECT_TRUE(held->removeFile("config.json"));
    EXPECT_TRUE(held->removeFile("config.json"));  // missing counts as removed
    EXPECT_EQ(held->entryType("config.json"), EntryType::missing);
    // A folder under a file's name is not that file: it stays, with what is in it.
    EXPECT_FALSE(held->removeFile("chunks"));
    EXPECT_FALSE(held->fileSize("chunks").has_value());
    EXPECT_EQ(test::slurp(childPath(childPath(folder, "chunks"), "blob")), "b");
    // Only the temporary files of a whole-file write that did not finish would be left.
    EXPECT_EQ(test::entriesOf(folder), (std::vector<std::string>{"chunks", "setup.log"}));
}

// A file with a second name leads somewhere else too: nothing is appended to or read from it.
TEST(HeldDirectoryEntries, AFileWithASecondNameIsNeitherReadNorAppendedTo) {
    test::TempDir dir;
    const std::string folder = dir.file("data");
    put(dir.file("elsewhere"), "theirs");
    fs::create_directories(fs::u8path(folder));
    std::error_code ec;
    fs::create_hard_link(fs::u8path(dir.file("elsewhere")),
                         fs::u8path(childPath(folder, "setup.log")), ec);
    if (ec)
        GTEST_SKIP() << "no hard links here: " << ec.message();
    const auto held = HeldDirectory::open(folder, Purpose::forList);
    ASSERT_TRUE(held.has_value());
    EXPECT_FALSE(held->appendToFile("setup.log", "line\n"));
    EXPECT_FALSE(held->readFile("setup.log").has_value());
    EXPECT_FALSE(held->fileSize("setup.log").has_value());
    EXPECT_EQ(contentAt(dir.file("elsewhere")), "theirs");
}

// A rename into a held folder goes to that folder, whatever took its name since it was held: a
// folder renamed away and a link to a user's folder put at its name (as a user who could move it
// would) do not redirect a held program or a held folder into theirs. Windows and Wine refuse to
// rename a folder while it is held, so there the race cannot be played and nothing is checked.
TEST(HeldDirectoryEntries, ARenameIntoAHeldFolderLandsThereWhateverTookItsName) {
    for (const bool aFolder : {false, true}) {
        SCOPED_TRACE(aFolder ? "a held folder" : "a held file");
        test::TempDir dir;
        const std::string theirs = dir.file("theirs");
        fs::create_directories(fs::u8path(theirs));
        const std::string install = dir.file("Quelvar");
        fs::create_directories(fs::u8path(install));
        const std::string staged = dir.file("staging/item");
        if (aFolder)
            fs::create_directories(fs::u8path(staged));
        else
            put(staged, "program");
        const auto top = HeldDirectory::open(dir.path(), Purpose::forList);
        const auto into = HeldDirectory::open(install, Purpose::forList);
        ASSERT_TRUE(top && into);
        std::optional<HeldFile> file;
        std::optional<HeldDirectory> folder;
        if (aFolder) {
            auto held = HeldDirectory::open(staged, Purpose::forMove);
            ASSERT_TRUE(held.has_value()) << held.error().text();
            folder = std::move(*held);
        } else {
            auto held = HeldFile::open(staged);
            ASSERT_TRUE(held.has_value()) << held.error().text();
            file = std::move(*held);
        }

        std::error_code ec;
        fs::rename(fs::u8path(install), fs::u8path(dir.file("moved")), ec);
        if (ec)
            continue;  // the held folder cannot be renamed here: nothing to race
        ASSERT_TRUE(test::makeDirectoryLink(theirs, install));

        const Status moved = aFolder ? folder->moveTo(*into, "QuelvarAgent.exe")
                                     : file->moveTo(*into, "QuelvarAgent.exe");
        ASSERT_TRUE(moved) << moved.error().text();
        EXPECT_TRUE(test::entriesOf(theirs).empty()) << "renamed through the link";
        EXPECT_EQ(test::entriesOf(dir.file("moved")), std::vector<std::string>{"QuelvarAgent.exe"});
    }
}

}  // namespace
}  // namespace quelvar::platform
