/*
 * Checks how loadConfig decodes config.json and what saveConfig writes in its place. Each test has
 * a temporary folder of its own, and SetUp points the replaceable configPath at a file there, so
 * neither call reaches a real configuration. Loading tests plant the text first; saving tests pass
 * the folder as a held directory and then read the file back from disk. No file exists until a
 * test writes or saves one.
 */
#include "setup/footprint/config.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/files.hpp"
#include "platform/placement.hpp"
#include "support/disk.hpp"
#include "support/scoped_override.hpp"
#include "support/temp_dir.hpp"

namespace quelvar {
namespace {

class ConfigTest : public testing::Test {
  protected:
    void SetUp() override {
        path_ = dir_.file("config.json");
        // The path is read at each call, not now, so a test may change path_ later and both
        // loading and saving follow it.
        configPath = [this] { return path_; };
    }
    void write(const std::string& content) {
        // A failure here returns from write only; the test is marked failed but its body runs on.
        ASSERT_TRUE(test::writeFile(path_, content).has_value());
    }
    // The data folder, held as the install holds it.
    const platform::HeldDirectory& held() {
        // Opened at the first use, so tests that only load never hold the folder.
        if (!held_)
            held_ = platform::HeldDirectory::open(dir_.path(),
                                                  platform::HeldDirectory::Purpose::forList)
                        .value();
        return *held_;
    }

    // Members are destroyed from the last to the first: held_ lets go of the folder before dir_
    // removes it, and the earlier configPath is put back last.
    test::ScopedOverride<ConfigPathFn> configSlot_{configPath};
    test::TempDir dir_;
    std::string path_;
    std::optional<platform::HeldDirectory> held_;
};

TEST_F(ConfigTest, DecodingFollowsThePeersRules) {
    struct Case {
        const char* name;
        std::string content;
        bool ok;
        std::string hostId;
        std::optional<std::size_t> drives;  // absent list vs. its size
        std::int64_t reserved;
    };
    // In "full file" the 5 belongs to the drive, so the top-level reserved value stays 0. The
    // number that does not fit is one above the largest signed 64-bit integer. The outer object
    // counts as a level: with 63 arrays it makes the 64 still accepted, with 64 arrays the 65
    // refused. Of the five drives in the last case only "d" is kept, hence a size of 1.
    const Case cases[] = {
        {"full file", R"({"host_id":"h1","drive_configs":[{"letter":"C","reserved_bytes":5}]})",
         true, "h1", 1, 0},
        {"member names in another case", R"({"HOST_ID":"h2","Reserved_Bytes":7})", true, "h2",
         std::nullopt, 7},
        {"exact name wins over a case variant", R"({"host_id":"exact","HOST_ID":"other"})", true,
         "other", std::nullopt, 0},
        {"unknown members are ignored", R"({"host_id":"h3","port":1})", true, "h3", std::nullopt,
         0},
        {"null members leave fields empty", R"({"host_id":null,"drive_configs":null})", true, "",
         std::nullopt, 0},
        {"empty list stays present", R"({"drive_configs":[]})", true, "", 0, 0},
        {"only null", "null", true, "", std::nullopt, 0},
        {"trailing data is not read", R"({"host_id":"h4"} garbage)", true, "h4", std::nullopt, 0},
        {"fraction in an integer", R"({"drive_configs":[{"letter":"C","reserved_bytes":1.5}]})",
         false, "", std::nullopt, 0},
        {"string in an integer", R"({"reserved_bytes":"1"})", false, "", std::nullopt, 0},
        {"number that does not fit", R"({"reserved_bytes":9223372036854775808})", false, "",
         std::nullopt, 0},
        {"not JSON", "{\"host_id\":", false, "", std::nullopt, 0},
        {"empty file", "", false, "", std::nullopt, 0},
        {"not an object", "[1]", false, "", std::nullopt, 0},
        // Nesting deep enough to exhaust the stack of anything recursive is malformed; the
        // bound leaves every real document far inside it.
        {"nested 64 levels",
         R"({"host_id":"h5","x":)" + std::string(63, '[') + std::string(63, ']') + "}", true, "h5",
         std::nullopt, 0},
        {"nested 65 levels",
         R"({"host_id":"h6","x":)" + std::string(64, '[') + std::string(64, ']') + "}", false, "",
         std::nullopt, 0},
        {"nested 100000 levels", std::string(100000, '[') + std::string(100000, ']'), false, "",
         std::nullopt, 0},
        // Drive letters end up in folder paths made as administrator: anything but one letter
        // is dropped, as the wizard drops it.
        {"drives whose letter is not one are dropped",
         R"({"drive_configs":[{"letter":"C:\\Windows\\x","reserved_bytes":1},)"
         R"({"letter":"\\\\host\\share","reserved_bytes":1},{"letter":"","reserved_bytes":1},)"
         R"({"letter":"DE","reserved_bytes":1},{"letter":"d","reserved_bytes":2}]})",
         true, "", 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces the previous case's file, so the cases do not depend on their order.
        write(c.content);
        const auto config = loadConfig();
        // A mismatch here ends the whole test, so later cases are not tried; a failed EXPECT below
        // lets them go on.
        ASSERT_EQ(config.has_value(), c.ok);
        if (!c.ok)
            continue;
        EXPECT_EQ(config->HostID, c.hostId);
        // Presence is checked apart from size: an empty list is present with 0 entries, while a
        // null or missing one is absent.
        EXPECT_EQ(config->DriveConfigs.has_value(), c.drives.has_value());
        if (c.drives) {
            EXPECT_EQ(config->DriveConfigs->size(), *c.drives);
        }
        EXPECT_EQ(config->ReservedBytes, c.reserved);
    }
}

TEST_F(ConfigTest, MissingFileIsAnError) {
    // Nothing was written, so the file does not exist; the error has to name it.
    const auto config = loadConfig();
    ASSERT_FALSE(config.has_value());
    EXPECT_NE(config.error().text().find("config.json"), std::string::npos);
}

// A user may put a file of gigabytes where the configuration belongs (here a sparse one, which
// takes no disk): it is refused by its size, never read into the elevated program's memory.
TEST_F(ConfigTest, AHugeFileIsRefusedUnread) {
    // resize_file needs an existing file. The text is valid on purpose: since data after the first
    // value is not read, the zeros that follow would not make decoding fail, and only the size can
    // refuse it.
    write("{}");
    std::error_code ec;
    // 8ull << 30 is 8 GiB; the shift needs the 64-bit type, as the result does not fit in 32 bits.
    std::filesystem::resize_file(std::filesystem::u8path(path_), 8ull << 30, ec);
    if (ec)
        GTEST_SKIP() << "no large file here: " << ec.message();
    const auto config = loadConfig();
    ASSERT_FALSE(config.has_value());
    // The message must give the limit, 1048576 bytes (1 MiB), which shows that the refusal came
    // from the size and not from another error.
    EXPECT_NE(config.error().text().find("maior que 1048576 bytes"), std::string::npos)
        << config.error().text();
}

TEST_F(ConfigTest, WrittenFormIsExactAndReadsBack) {
    Config config;
    config.HostID = "host-1";
    config.HostToken = "tok<en>";
    config.MachineName = "Sala & Cozinha";
    config.Mode = "flex";
    // 50000000000 is beyond 32 bits, so a narrower type anywhere on the way would show.
    config.DriveConfigs = std::vector<DriveConfig>{{"C", 50000000000}, {"D", 1}};
    config.HardwareID = "4c4c4544-0042";
    config.AgentVersion = "2.0.9";
    ASSERT_TRUE(saveConfig(held(), config).has_value());
    const std::string expected =
        "{\n"
        "  \"host_id\": \"host-1\",\n"
        "  \"host_token\": \"tok\\u003cen\\u003e\",\n"
        "  \"machine_name\": \"Sala \\u0026 Cozinha\",\n"
        "  \"mode\": \"flex\",\n"
        "  \"drive_configs\": [\n"
        "    {\n"
        "      \"letter\": \"C\",\n"
        "      \"reserved_bytes\": 50000000000\n"
        "    },\n"
        "    {\n"
        "      \"letter\": \"D\",\n"
        "      \"reserved_bytes\": 1\n"
        "    }\n"
        "  ],\n"
        "  \"hardware_id\": \"4c4c4544-0042\",\n"
        "  \"agent_version\": \"2.0.9\"\n"
        "}";
    // Compared byte for byte: member order, two-space indent and no newline at the end. The
    // reserved value left unset does not appear at all.
    EXPECT_EQ(test::slurp(path_), expected);
    const auto back = loadConfig();
    ASSERT_TRUE(back.has_value());
    // Loading has to turn the escape back into the plain character.
    EXPECT_EQ(back->MachineName, "Sala & Cozinha");
    EXPECT_EQ(back->DriveConfigs, config.DriveConfigs);
}

TEST_F(ConfigTest, SavingReplacesTheWholeFileAndLeavesNoTemporary) {
    // The old file has members the new configuration does not set, so a save that merged the two
    // would leave chunks_drive behind.
    write(R"({"host_id":"old","chunks_drive":"E","port":1})");
    Config config;
    config.HostID = "new";
    ASSERT_TRUE(saveConfig(held(), config).has_value());
    const std::string text = test::slurp(path_);
    EXPECT_NE(text.find("\"new\""), std::string::npos);
    EXPECT_EQ(text.find("chunks_drive"), std::string::npos);
    EXPECT_EQ(text.find("drive_configs"), std::string::npos);  // an empty list is left out
    std::size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
        (void)entry;
        ++entries;
    }
    // Only config.json may remain; a temporary file left beside it would make the count 2.
    EXPECT_EQ(entries, 1u);
}

TEST_F(ConfigTest, SavingIntoAMissingDirectoryFailsWithThePath) {
    // The folder that is held exists, but the one configPath now names does not, so it is the save
    // that has to fail and its error has to show the path.
    path_ = dir_.file("missing/config.json");
    const Status saved = saveConfig(held(), Config{});
    ASSERT_FALSE(saved.has_value());
    EXPECT_NE(saved.error().text().find("missing"), std::string::npos);
}

}  // namespace
}  // namespace quelvar
