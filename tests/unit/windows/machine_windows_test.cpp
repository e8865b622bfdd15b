// WMI through COM and drive queries against the real system (Wine's, in the test runs).
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/machine.hpp"
#include "platform/windows/variant_text.hpp"
#include "support/temp_dir.hpp"
#include "unit/windows/test_support.hpp"

namespace quelvar::platform {
namespace {

// The empty check is needed: find_first_not_of gives npos on an empty string too, so "" would
// otherwise pass as a number. A sign fails, so "-1" is not decimal here.
bool isDecimal(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// Runs each row through variantText: the row's setter fills a VARIANT of the given type, and the
// text that comes back must equal the expected one, with nullopt standing for a value that has no
// text.
TEST(VariantText, GivesEachKindOfValueAsText) {
    struct Case {
        VARTYPE type;
        void (*set)(VARIANT&);
        std::optional<std::string> expected;
    };
    // The smallest VT_I4 is written as a subtraction because 2147483648 alone does not fit a
    // 32-bit int. The "a\0b" row gives its length, 3, on both sides, so a conversion that stopped
    // at the null character would fail.
    const Case cases[] = {
        {VT_EMPTY, [](VARIANT&) {}, std::nullopt},
        {VT_NULL, [](VARIANT&) {}, std::nullopt},
        {VT_BSTR, [](VARIANT& v) { V_BSTR(&v) = SysAllocString(L"Ma\u00e7\u00e3 \u65e5"); },
         "Ma\xC3\xA7\xC3\xA3 \xE6\x97\xA5"},
        {VT_BSTR, [](VARIANT& v) { V_BSTR(&v) = SysAllocStringLen(L"a\0b", 3); },
         std::string("a\0b", 3)},
        {VT_I4, [](VARIANT& v) { V_I4(&v) = -2147483647 - 1; }, "-2147483648"},
        {VT_UI4, [](VARIANT& v) { V_UI4(&v) = 4294967295u; }, "4294967295"},
        {VT_I8, [](VARIANT& v) { V_I8(&v) = -1; }, "-1"},
        {VT_UI8, [](VARIANT& v) { V_UI8(&v) = UINT64_MAX; }, "18446744073709551615"},
        {VT_UI1, [](VARIANT& v) { V_UI1(&v) = 200; }, "200"},
        {VT_I2, [](VARIANT& v) { V_I2(&v) = -300; }, "-300"},
        {VT_BOOL, [](VARIANT& v) { V_BOOL(&v) = VARIANT_TRUE; }, "true"},
        {VT_BOOL, [](VARIANT& v) { V_BOOL(&v) = VARIANT_FALSE; }, "false"},
        {VT_R8, [](VARIANT& v) { V_R8(&v) = 1.5; }, "1.5"},
    };
    for (const Case& c : cases) {
        VARIANT value;
        VariantInit(&value);
        // The setters write only the value, so the type must be set here; VariantInit leaves
        // VT_EMPTY.
        V_VT(&value) = c.type;
        c.set(value);
        EXPECT_EQ(windows::variantText(value), c.expected) << "type " << c.type;
        // Frees the string of the VT_BSTR rows. The check above is an EXPECT, so a mismatch still
        // gets here.
        VariantClear(&value);
    }
}

TEST(Wmi, ReturnsTheNamedPropertiesOfEachInstance) {
    // NoSuchProperty is asked for here but not selected in the query, so it must be left out of
    // the instance instead of appearing as empty text.
    static constexpr std::string_view kProcessor[] = {"Name", "NumberOfLogicalProcessors",
                                                      "NoSuchProperty"};
    const auto processors =
        queryWmi("SELECT Name, NumberOfLogicalProcessors FROM Win32_Processor", kProcessor);
    ASSERT_TRUE(processors.has_value()) << processors.error().text();
    ASSERT_FALSE(processors->empty());
    for (const WmiInstance& processor : *processors) {
        EXPECT_FALSE(processor.at("Name").empty());
        EXPECT_TRUE(isDecimal(processor.at("NumberOfLogicalProcessors")));
        EXPECT_FALSE(processor.contains("NoSuchProperty"));
    }

    // A uint64 property arrives as a string and must still read as a number.
    static constexpr std::string_view kMemory[] = {"TotalPhysicalMemory"};
    const auto systems = queryWmi("SELECT TotalPhysicalMemory FROM Win32_ComputerSystem", kMemory);
    ASSERT_TRUE(systems.has_value()) << systems.error().text();
    ASSERT_EQ(systems->size(), 1u);
    const std::string& memory = systems->front().at("TotalPhysicalMemory");
    EXPECT_TRUE(isDecimal(memory)) << memory;
    // 64ull << 20 is 67108864 bytes, 64 MiB: a low floor that tells a real byte count from a zero
    // or a cut-off value.
    EXPECT_GT(std::stoull(memory), 64ull << 20) << memory;
}

TEST(Wmi, ABadQueryIsAnErrorThatNamesIt) {
    // (A class that does not exist is an error on Windows but an empty answer under Wine.)
    static constexpr std::string_view kName[] = {"Name"};
    // No class name stands between FROM and WHERE, so the query fails on its syntax, whatever
    // classes the system has.
    const char* wql = "SELECT Name FROM WHERE Win32_Processor";
    const auto result = queryWmi(wql, kName);
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().text().find(wql), std::string::npos) << result.error().text();
    // WMI's own failures are HRESULTs of the form 0x8004xxxx; only that prefix is checked, not the
    // exact code.
    EXPECT_NE(result.error().text().find("0x8004"), std::string::npos) << result.error().text();
}

TEST(Wmi, LeavesTheThreadsComStateAsItFoundIt) {
    static constexpr std::string_view kName[] = {"Name"};
    // A thread without COM: queried twice, then still free to choose its apartment.
    std::thread([&] {
        EXPECT_TRUE(queryWmi("SELECT Name FROM Win32_Processor", kName).has_value());
        EXPECT_TRUE(queryWmi("SELECT Name FROM Win32_Processor", kName).has_value());
        // S_OK comes only from the first initialisation on a thread. Had a query left COM
        // initialised, this would give S_FALSE, or RPC_E_CHANGED_MODE if in a multithreaded
        // apartment.
        const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        EXPECT_EQ(hr, S_OK) << "COM was left initialised on the thread";
        if (SUCCEEDED(hr))
            CoUninitialize();
    }).join();
    // A thread already in a single-threaded apartment keeps it, and can still query.
    std::thread([&] {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        const auto result = queryWmi("SELECT Name FROM Win32_Processor", kName);
        EXPECT_TRUE(result.has_value()) << result.error().text();
        // S_FALSE means the thread is still in this same kind of apartment; S_OK would mean the
        // query had undone the initialisation made above.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE)
            << "the apartment was torn down or changed";
        // Two calls, because an initialisation that returns S_FALSE must be balanced as well.
        CoUninitialize();
        CoUninitialize();
    }).join();
}

// A letter that no drive uses, or 0 when all are taken.
char unusedLetter() {
    const DWORD used = GetLogicalDrives();
    for (char letter = 'Z'; letter >= 'D'; --letter) {
        // Bit 0 of the mask is A, so Z is tested as 1u << 25. The search stops at D and never
        // offers A, B or C.
        if ((used & (1u << (letter - 'A'))) == 0)
            return letter;
    }
    return 0;
}

TEST(Drives, TheSystemDriveIsAFixedDriveWithSpace) {
    // The path begins with its drive letter, as in C:\Windows, so its first character is the drive
    // to ask about.
    const char system = static_cast<char>(quelvar::testing::systemDirectory().wstring().front());
    EXPECT_EQ(driveType(system), static_cast<unsigned>(DRIVE_FIXED));
    const DiskSpace space = diskSpace(system);
    EXPECT_GT(space.totalBytes, 0u);
    EXPECT_GT(space.freeBytesForCaller, 0u);
    EXPECT_LE(space.freeBytesForCaller, space.totalBytes);
}

TEST(Drives, AMissingDriveReadsAsNothing) {
    const char letter = unusedLetter();
    if (letter == 0)
        GTEST_SKIP() << "every drive letter is in use";
    DWORD outerErrorMode = 0;
    // Starts from a known mode, 0, and keeps the earlier one, so that the check after the drive
    // calls can tell whether they left the mode changed.
    SetThreadErrorMode(0, &outerErrorMode);
    EXPECT_EQ(driveType(letter), static_cast<unsigned>(DRIVE_NO_ROOT_DIR));
    const DiskSpace space = diskSpace(letter);
    EXPECT_EQ(space.totalBytes, 0u);
    EXPECT_EQ(space.freeBytesForCaller, 0u);
    EXPECT_EQ(volumeLabel(letter), "");
    EXPECT_FALSE(entryExists(std::string(1, letter) + ":\\"));
    EXPECT_EQ(GetThreadErrorMode(), 0u) << "the thread's error mode was not restored";
    SetThreadErrorMode(outerErrorMode, nullptr);
}

TEST(Drives, EntriesWithAnyNameAreFound) {
    const test::TempDir temp;
    const std::filesystem::path root = quelvar::testing::widePath(temp.path());
    // The name has a space, a letter outside ASCII and one outside the Western code pages, so it
    // survives only if the UTF-8 path is converted to UTF-16 without loss.
    const std::filesystem::path folder = root / L"Google Drive \u00e7\u65e5";
    std::filesystem::create_directory(folder);
    quelvar::testing::touch(folder / L"f\u00e9.txt");
    EXPECT_TRUE(entryExists(quelvar::testing::utf8(folder)));
    EXPECT_TRUE(entryExists(quelvar::testing::utf8(folder / L"f\u00e9.txt")));
    // This is only the beginning of the folder's name: an entry must match in full.
    EXPECT_FALSE(entryExists(quelvar::testing::utf8(root / L"Google Drive")));
    EXPECT_FALSE(entryExists(quelvar::testing::utf8(folder / L"missing")));
}

}  // namespace
}  // namespace quelvar::platform
