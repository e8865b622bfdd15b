/*
 * Round-trips arguments: buildCommandLine joins them into one line, CommandLineToArgvW splits that
 * line as a Windows program would, and the list must come back unchanged. A second test compares
 * exact text, because a round trip alone would also pass if plain arguments were quoted
 * needlessly.
 */
#include "platform/windows/command_line.hpp"

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using quelvar::platform::windows::buildCommandLine;

// A failed split gives an empty list, which cannot match an expectation that starts with the
// program's name.
std::vector<std::wstring> splitLikeTheChild(const std::wstring& line) {
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(line.c_str(), &count);
    std::vector<std::wstring> args;
    if (argv == nullptr)
        return args;
    for (int i = 0; i < count; ++i)
        args.emplace_back(argv[i]);
    // The pointers and their strings share one block, so a single LocalFree releases both, after
    // the strings have been copied.
    LocalFree(argv);
    return args;
}

TEST(CommandLine, EveryArgumentSurvivesTheChildsSplit) {
    const std::vector<std::wstring> cases = {
        L"",
        L"plain",
        L"two words",
        L"tab\there",
        L"new\nline",
        L"vertical\vtab",
        L"say \"hi\"",
        L"\"",
        L"\"\"",
        L"trailing\\",
        L"trailing\\\\",
        L"C:\\Program Files\\x\\",
        L"C:\\Program Files\\x\\\\",
        L"\\\\server\\share\\",
        L"back\\slash",
        L"back\\\\\"quote",
        L"\\\"",
        L"end space ",
        L" ",
        L"/d",
        L"a=b;c&d|e",
        L"a\u00e7\u00e3o \u65e5\u672c",
    };
    for (const std::wstring& arg : cases) {
        // Each alone, and between neighbours, so that a quote leaking out would show.
        for (const auto& args : {std::vector<std::wstring>{arg},
                                 std::vector<std::wstring>{L"before", arg, L"after"}}) {
            // The program's name comes first because CommandLineToArgvW reads the first token by
            // simpler rules, in which a backslash does not escape a quote; the argument under test
            // has to stand after it.
            const std::wstring line = buildCommandLine(L"tool", args);
            std::vector<std::wstring> expected{L"tool"};
            expected.insert(expected.end(), args.begin(), args.end());
            EXPECT_EQ(splitLikeTheChild(line), expected) << "command line: " << line;
        }
    }
}

TEST(CommandLine, ProgramTokenIsQuotedOnlyWhenItHoldsABlank) {
    // Tools with their own parsers (cmd, reg) see plain arguments exactly as written.
    EXPECT_EQ(buildCommandLine(L"reg", {L"add", L"HKLM\\Software\\X", L"/v", L"Name", L"/f"}),
              L"reg add HKLM\\Software\\X /v Name /f");
    const std::wstring program = L"C:\\Program Files\\Quelvar\\tool.exe";
    EXPECT_EQ(buildCommandLine(program, {}), L"\"" + program + L"\"");
    EXPECT_EQ(splitLikeTheChild(buildCommandLine(program, {L"x y"})),
              (std::vector<std::wstring>{program, L"x y"}));
}

}  // namespace
