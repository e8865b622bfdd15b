// The lists for the agents' one account, read as text: no entry gives the groups that every user
// is in a right to change anything, and the SID they are built for is checked before it is put
// into one. What the lists allow a token is checked with AccessCheck in the Windows tests.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "setup/footprint/access_lists.hpp"

namespace quelvar {
namespace {

struct Ace {
    std::string type;
    std::string flags;
    std::string rights;
    std::string sid;
};

// The entries of the list's "D:" part, "(type;flags;rights;object;inherited object;sid)" each.
std::vector<Ace> entriesOf(std::string_view sddl) {
    std::vector<Ace> entries;
    const std::size_t dacl = sddl.find("D:");
    if (dacl == std::string_view::npos)
        return entries;
    for (std::size_t open = sddl.find('(', dacl); open != std::string_view::npos;
         open = sddl.find('(', open + 1)) {
        const std::size_t close = sddl.find(')', open);
        std::vector<std::string> fields;
        std::string_view ace = sddl.substr(open + 1, close - open - 1);
        for (std::size_t start = 0;;) {
            const std::size_t semicolon = ace.find(';', start);
            fields.emplace_back(ace.substr(start, semicolon - start));
            if (semicolon == std::string_view::npos)
                break;
            start = semicolon + 1;
        }
        EXPECT_EQ(fields.size(), 6u) << sddl;
        if (fields.size() == 6)
            entries.push_back({fields[0], fields[1], fields[2], fields[5]});
    }
    return entries;
}

// A rights field as a mask: hexadecimal, or FA; any other alias could hide a right, so it is
// taken for every right.
std::uint32_t maskOf(const std::string& rights) {
    if (rights == "FA")
        return 0x1f01ff;
    if (rights.starts_with("0x"))
        return static_cast<std::uint32_t>(std::stoul(rights.substr(2), nullptr, 16));
    ADD_FAILURE() << "rights not spelt out: " << rights;
    return 0xffffffff;
}

// Write data or add a file, append or add a folder, write extended attributes, delete a child,
// write attributes, DELETE, WRITE_DAC, WRITE_OWNER, GENERIC_ALL, GENERIC_WRITE.
constexpr std::uint32_t kAnyChange =
    0x2 | 0x4 | 0x10 | 0x40 | 0x100 | 0x10000 | 0x40000 | 0x80000 | 0x10000000 | 0x40000000;

bool isEveryUsersGroup(const std::string& sid) {
    for (const char* group : {"BU", "S-1-5-32-545", "AU", "S-1-5-11", "WD", "S-1-1-0"}) {
        if (sid == group)
            return true;
    }
    return false;
}

TEST(AgentAccessLists, NoListLetsEveryUserChangeAnythingOrSeeTheData) {
    for (const char* sid : {"S-1-5-19", "S-1-5-21-1004336348-1177238915-682003330-1001",
                            "S-1-5-80-1913148863-3492339771-4165695881-2087618961-4109116736"}) {
        const auto agents = access::AgentAccount::from(sid);
        ASSERT_TRUE(agents.has_value()) << sid;
        struct List {
            const char* name;
            std::string sddl;
            bool othersMayRead;
            // What is handed over carries its entries as inherited, so that the next hand-over
            // reaches it again.
            bool handedOver = false;
        };
        const List lists[] = {
            {"program", access::programFor(*agents), true},
            {"install folder", access::installFolderFor(*agents, access::FolderOrigin::kMadeHere),
             true},
            {"install folder taken over",
             access::installFolderFor(*agents, access::FolderOrigin::kTakenOver), true},
            {"data folder", access::dataFolderFor(*agents, access::FolderOrigin::kMadeHere), false},
            {"data folder taken over",
             access::dataFolderFor(*agents, access::FolderOrigin::kTakenOver), false},
            {"config.json", access::configFileFor(*agents), false},
            {"chunk folder", access::chunkFolderFor(*agents), false},
            {"a drive's Quelvar folder", access::kDriveFolder, true},
            {"a folder before any account", access::kAdminsOnlyFolderMadeHere, false},
            {"a file handed over in the install folder",
             access::installFolderContentsFor(*agents).files, true, true},
            {"a folder handed over in the install folder",
             access::installFolderContentsFor(*agents).folders, true, true},
            {"a file handed over in the data folder", access::dataFolderContentsFor(*agents).files,
             false, true},
            {"a chunk handed over", access::chunkFolderContentsFor(*agents).files, false, true},
            {"a chunk folder's folder handed over", access::chunkFolderContentsFor(*agents).folders,
             false, true},
        };
        for (const List& list : lists) {
            // Owned by administrators and protected: nothing of a drive root's or a user's list
            // above is inherited.
            EXPECT_TRUE(list.sddl.starts_with("O:BAG:")) << list.name << ": " << list.sddl;
            EXPECT_NE(list.sddl.find(list.handedOver ? "D:AI(" : "D:P("), std::string::npos)
                << list.name << ": " << list.sddl;
            const auto entries = entriesOf(list.sddl);
            EXPECT_FALSE(entries.empty()) << list.sddl;
            for (const Ace& ace : entries) {
                EXPECT_EQ(ace.type, "A") << list.name << ": only grants, " << list.sddl;
                if (!isEveryUsersGroup(ace.sid))
                    continue;
                EXPECT_EQ(maskOf(ace.rights) & kAnyChange, 0u) << list.name << ": " << list.sddl;
                EXPECT_TRUE(list.othersMayRead) << list.name << ": " << list.sddl;
            }
        }
    }
}

// Each refused text: not a SID, a text that would close the entry and add one of its own, and
// groups whose grants would be everyone's.
TEST(AgentAccessLists, ASidTextThatIsNotAnAccountIsRefused) {
    for (const char* text : {"",
                             "S-1-5",
                             "S-1-5-",
                             "S-1-5-19-",
                             "S-1-5--19",
                             "s-1-5-19",
                             "S-2-5-19",
                             "S-1-5-19 ",
                             " S-1-5-19",
                             "LS",
                             "BU",
                             "S-1-5-19)(A;OICI;FA;;;WD",
                             "S-1-5-19;;;WD)",
                             "S-1-5-21-1-2-3-x",
                             "S-1-5-21-1-2-3-4294967296",
                             "S-1-5-21-1-2-3-1001-5",
                             "S-1-1-0",
                             "S-1-5-11",
                             "S-1-5-4",
                             "S-1-5-32-545",
                             "S-1-5-32-544",
                             "S-1-2-0",
                             "S-1-3-0",
                             "S-1-5-21-1-2-3-513",
                             "S-1-5-21-1-2-3-514",
                             "S-1-5-21-1-2-3-515",
                             "S-1-16-12288"}) {
        const auto refused = access::AgentAccount::from(text);
        EXPECT_FALSE(refused.has_value()) << "\"" << text << "\"";
    }
    for (const char* account :
         {"S-1-5-18", "S-1-5-19", "S-1-5-20", "S-1-5-21-0-0-0-1000", "S-1-5-21-4294967295-1-2-500",
          "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"}) {
        const auto accepted = access::AgentAccount::from(account);
        ASSERT_TRUE(accepted.has_value()) << account;
        EXPECT_EQ(accepted->sid(), account);
    }
}

}  // namespace
}  // namespace quelvar
