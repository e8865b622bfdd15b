// A tree removal below a folder users may write, raced as an attacker would race it: between
// the listing of a folder and the opening of an entry in it, the folder is put elsewhere and
// something else takes its name.
#include <gtest/gtest.h>

#include <string>

#include "platform/files.hpp"
#include "platform/placement.hpp"
#include "support/disk.hpp"
#include "support/temp_dir.hpp"

namespace quelvar::platform {
namespace {

class HookGuard {
  public:
    explicit HookGuard(std::function<void(const std::string&)> hook) {
        treeRemovalHook() = std::move(hook);
    }
    ~HookGuard() {
        treeRemovalHook() = [](const std::string&) {};
    }
    HookGuard(const HookGuard&) = delete;
    HookGuard& operator=(const HookGuard&) = delete;
};

Status plant(const std::string& path, const std::string& content) {
    if (auto made = test::makeDirectories(parentDirectory(path)); !made)
        return made;
    return test::writeFile(path, content);
}

// What takes the folder's name: another folder holding a file of the same name, or a link to a
// folder outside the tree. On Windows the swap cannot happen (the removal holds every folder it
// walks without delete sharing, so none can be renamed) and the tree goes whole. Where it can
// (the native stand-in), what stands there now is not what was listed: the removal goes on in
// the folder it holds, wherever that was moved, and nothing at the name is touched.
TEST(TreeRemoval, AFolderSwappedAfterItsListingLeavesWhatTookItsNameAlone) {
    enum class Swap { anotherFolder, linkOutside };
    for (const Swap swap : {Swap::anotherFolder, Swap::linkOutside}) {
        SCOPED_TRACE(swap == Swap::anotherFolder ? "another folder" : "a link outside");
        test::TempDir dir;
        const std::string outside = dir.file("outside");
        ASSERT_TRUE(plant(childPath(outside, "file"), "theirs"));
        const std::string staging = dir.file("Quelvar/.preparo-0123456789abcdef");
        const std::string folder = childPath(staging, "b");
        ASSERT_TRUE(plant(childPath(folder, "file"), "mine"));
        bool swapped = false;
        bool refused = false;
        const HookGuard hook([&](const std::string& path) {
            if (path != childPath(folder, "file") || swapped || refused)
                return;
            auto top = HeldDirectory::open(dir.path(), HeldDirectory::Purpose::forList);
            auto held = HeldDirectory::open(folder, HeldDirectory::Purpose::forMove);
            if (!top || !held || !held->moveTo(*top, "moved")) {
                refused = true;
                return;
            }
            held->close();
            swapped = true;
            if (swap == Swap::anotherFolder)
                ASSERT_TRUE(plant(childPath(folder, "file"), "theirs"));
            else if (!test::makeDirectoryLink(outside, folder))
                swapped = false;  // no directory link here (Wine): nothing was raced
        });
        const auto held = HeldDirectory::open(dir.file("Quelvar"), HeldDirectory::Purpose::forList);
        ASSERT_TRUE(held.has_value()) << held.error().text();
        const auto leftovers = held->removeEntriesWhere(
            [](const HeldDirectory::EntrySeen& e) { return e.name == ".preparo-0123456789abcdef"; },
            [](const std::string&) {});
        if (refused) {
            EXPECT_TRUE(leftovers.empty()) << leftovers.front().why.text();
            EXPECT_FALSE(exists(staging));
            EXPECT_EQ(test::slurp(childPath(outside, "file")), "theirs");
            continue;
        }
        if (!swapped)
            continue;
        EXPECT_EQ(test::slurp(childPath(outside, "file")), "theirs");
        if (swap == Swap::anotherFolder) {
            EXPECT_EQ(test::slurp(childPath(folder, "file")), "theirs");
        }
        EXPECT_FALSE(exists(dir.file("moved/file"))) << "the folder it held was not emptied";
        ASSERT_FALSE(leftovers.empty());
    }
}

// The same removal with nothing racing it removes the whole tree, a link inside it removed
// itself and never what it points to.
TEST(TreeRemoval, RemovesTheTreeAndALinkInItButNotWhatTheLinkPointsTo) {
    test::TempDir dir;
    const std::string outside = dir.file("outside");
    ASSERT_TRUE(plant(childPath(outside, "file"), "theirs"));
    const std::string root = dir.file("Quelvar");
    ASSERT_TRUE(plant(childPath(root, "chunks/deep/blob"), "x"));
    const bool linked = test::makeDirectoryLink(outside, childPath(root, "atalho"));
    const auto leftovers = test::removeTree(root);
    EXPECT_EQ(test::slurp(childPath(outside, "file")), "theirs");
    if (linked) {
        EXPECT_TRUE(leftovers.empty()) << leftovers.front().why.text();
        EXPECT_FALSE(exists(root));
    } else {
        EXPECT_FALSE(exists(childPath(root, "chunks")));
    }
    EXPECT_TRUE(test::removeTree(dir.file("missing")).empty());
}

}  // namespace
}  // namespace quelvar::platform
