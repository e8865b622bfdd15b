/*
 * Checks the helpers that turn raw system answers into a CPU name, a RAM size, a machine identity
 * and a list of drives, plus one look at the real hardware queries. The text cases are literals,
 * so their results do not depend on the machine. For drives, fake() builds a DriveQueries from a
 * map of FakeDrive entries and a list of existing paths, and getPublicDrives and isCloudDrive ask
 * that instead of the system. The resulting list is compared as compact JSON, which pins field
 * order, classification and rounding together.
 */
#include <gtest/gtest.h>

#include <map>

#include "setup/inventory/drives.hpp"
#include "setup/inventory/hardware.hpp"
#include "setup/inventory/machine_identity.hpp"

namespace quelvar {
namespace {

TEST(CpuName, ARepeatedNameComesBackOnce) {
    const std::pair<std::string, std::string> cases[] = {
        {"Intel(R) Xeon(R) CPU Intel(R) Xeon(R) CPU", "Intel(R) Xeon(R) CPU"},
        {"  AMD   Ryzen  ", "AMD   Ryzen"},
        {"A B C D E", "A B C D E"},
        {"Intel Intel", "Intel"},
        {"Intel  \t Intel", "Intel"},
        {"A B A", "A B A"},
        {"", ""},
        {"\xC2\xA0"
         "Core"
         "\xE2\x80\x83"
         "Core"
         "\xE3\x80\x80",
         "Core"},  // Unicode white space counts
    };
    for (const auto& [raw, expected] : cases)
        EXPECT_EQ(hardware::collapseRepeatedName(raw), expected) << raw;
}

TEST(RamSize, IsGibibytesOfTheReportedBytes) {
    EXPECT_EQ(hardware::bytesTextToGiB("17179869184"), 16.0);
    // The largest 64-bit value must parse without overflow. As a double, 2^64 - 1 rounds to 2^64,
    // and dividing by 2^30 gives 2^34, which is 17179869184 exactly.
    EXPECT_EQ(hardware::bytesTextToGiB("18446744073709551615"), 17179869184.0);
    EXPECT_EQ(hardware::bytesTextToGiB("1073741824"), 1.0);
    EXPECT_EQ(hardware::bytesTextToGiB("nope"), 0.0);
}

TEST(HardwareQueries, AnswerWithPlausibleValues) {
    EXPECT_FALSE(hardware::GetCPUName().empty());
    EXPECT_GT(hardware::GetRAMGB(), 0.1);
}

TEST(MachineGuid, IsTheLastFieldOfTheValueLine) {
    const std::string guid = "3f2504e0-4f89-11d3-9a0c-0305e82c3301";
    const std::pair<std::string, std::string> cases[] = {
        {"\r\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography\r\n    MachineGuid    REG_SZ   "
         " " +
             guid + "\r\n\r\n",
         guid},
        {"\tMachineGuid\tREG_SZ\t" + guid + "\n", guid},
        {"    MachineGuid    REG_SZ    0123456789\r\n", ""},  // ten bytes are not an identity
        {"MachineGuid REG_SZ\n", ""},
        {"", ""},
    };
    for (const auto& [output, expected] : cases)
        EXPECT_EQ(machineGuidFromRegOutput(output), expected);
    // Lines are cut at "\n" alone, so a "\r" stays with its line or last field; an empty line in
    // the middle counts, but a final newline adds none.
    EXPECT_EQ(splitLines("a\r\nb\n\nc"), (std::vector<std::string>{"a\r", "b", "", "c"}));
    EXPECT_EQ(splitLines("a\n"), (std::vector<std::string>{"a"}));
    EXPECT_EQ(splitFields("  x\t y\r "), (std::vector<std::string>{"x", "y\r"}));
}

struct FakeDrive {
    unsigned type = 1;
    std::uint64_t total = 0;
    std::uint64_t free = 0;
    std::string label;
};

// The lambdas hold their own copies of the map and the paths, so the result outlives the
// arguments. An unlisted letter answers type 1, which Windows uses for a drive without a root.
DriveQueries fake(std::map<char, FakeDrive> drives, std::vector<std::string> entries = {}) {
    DriveQueries q;
    q.driveType = [drives](char l) { return drives.contains(l) ? drives.at(l).type : 1u; };
    q.diskSpace = [drives](char l) {
        return drives.contains(l) ? platform::DiskSpace{drives.at(l).total, drives.at(l).free}
                                  : platform::DiskSpace{};
    };
    q.volumeLabel = [drives](char l) { return drives.contains(l) ? drives.at(l).label : ""; };
    q.entryExists = [entries](const std::string& path) {
        return std::find(entries.begin(), entries.end(), path) != entries.end();
    };
    return q;
}

TEST(PublicDrives, ListsFixedAndNetworkDrivesWithRoundedSizes) {
    const auto drives = getPublicDrives(fake(
        {
            {'C', {3, 500107862016, 268435456, "Sistema"}},
            {'D', {5, 4700000000, 0, "DVD"}},           // optical: never listed
            {'E', {2, 64000000000, 1, "USB"}},          // removable: never listed
            {'F', {3, 53687092, 0, ""}},                // 0.05 GiB rounds to 0.1
            {'G', {3, 53687091, 0, "tiny"}},            // rounds to 0: left out
            {'H', {4, 1073741824, 536870912, "rede"}},  // mapped network drive
            {'K', {3, 2147483648, 0, "sync"}},
        },
        {"K:\\Box"}));
    ASSERT_TRUE(drives.has_value());
    ASSERT_EQ(drives->size(), 4u);
    const auto json = [&](std::size_t i) { return json::writeCompact((*drives)[i].toJson()); };
    // Sizes are GiB to one decimal: 500107862016 / 2^30 is 465.76, shown as 465.8, and the free
    // 0.25 becomes 0.3. F's empty label falls back to its letter, and K is a fixed disk that
    // counts as cloud through its Box folder.
    EXPECT_EQ(
        json(0),
        R"({"letter":"C","label":"Sistema","type":"physical","total_gb":465.8,"free_gb":0.3})");
    EXPECT_EQ(json(1),
              R"({"letter":"F","label":"F:","type":"physical","total_gb":0.1,"free_gb":0})");
    EXPECT_EQ(json(2),
              R"({"letter":"H","label":"rede","type":"cloud","total_gb":1,"free_gb":0.5})");
    EXPECT_EQ(json(3), R"({"letter":"K","label":"sync","type":"cloud","total_gb":2,"free_gb":0})");
}

TEST(PublicDrives, CloudFoldersAreLookedForAtTheRoot) {
    for (const char* folder : {"Google Drive", "OneDrive", "Dropbox", "Box", "iCloud Drive"}) {
        EXPECT_TRUE(
            isCloudDrive('C', fake({{'C', {3, 1, 1, ""}}}, {std::string("C:\\") + folder})));
        // Without the backslash, "C:Box" is relative to the drive's current folder, so an entry
        // under that spelling must not count.
        EXPECT_FALSE(isCloudDrive('C', fake({{'C', {3, 1, 1, ""}}}, {std::string("C:") + folder})));
    }
    EXPECT_FALSE(getPublicDrives(fake({{'E', {5, 1 << 30, 0, ""}}})).has_value());  // none: absent
}

}  // namespace
}  // namespace quelvar
