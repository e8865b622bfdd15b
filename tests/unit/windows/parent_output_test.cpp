// The program's lines reach whoever started it through the standard output it was handed, a
// file or a pipe, though it is a GUI program: whole lines, in UTF-8, each ended by CR LF, none
// cut into by another thread's. The stand-in probe writes them as the program does.
#include <windows.h>

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "platform/files.hpp"
#include "platform/processes.hpp"
#include "platform/windows/handles.hpp"
#include "platform/windows/text_conversion.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace platform = quelvar::platform;
using quelvar::platform::windows::toWide;
using quelvar::platform::windows::UniqueHandle;

std::string probePath() {
    return quelvar::test::testProgramDir() + "\\quelvar_output_probe.exe";
}

// What the probe writes: one line outside ASCII, then 4 threads' 50 lines each, in any order.
void expectTheProbesLines(const std::string& output) {
    const std::string first =
        "a\xC3\xA7\xC3\xA3o conclu\xC3\xAD"
        "da \xE2\x9C\x93\r\n";
    ASSERT_EQ(output.substr(0, first.size()), first);
    static const std::regex line("t([0-3]) n([0-9]+) x{300}");
    std::set<std::string> seen;
    std::size_t at = first.size();
    while (at < output.size()) {
        const std::size_t end = output.find("\r\n", at);
        ASSERT_NE(end, std::string::npos) << "an unended line at " << at;
        const std::string text = output.substr(at, end - at);
        std::smatch match;
        ASSERT_TRUE(std::regex_match(text, match, line)) << "a broken line: " << text;
        EXPECT_TRUE(seen.insert(match[1].str() + "/" + match[2].str()).second) << text;
        at = end + 2;
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST(ParentOutput, LinesGoToAStandardOutputFile) {
    const quelvar::test::TempDir temp;
    const std::string path = temp.file("out.txt");
    DWORD code = 0;
    {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        const UniqueHandle out(CreateFileW(toWide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                           &inherit, CREATE_ALWAYS, 0, nullptr));
        ASSERT_TRUE(out) << GetLastError();
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = out.get();
        PROCESS_INFORMATION started{};
        const std::wstring program = toWide(probePath());
        std::wstring commandLine = L"\"" + program + L"\"";
        ASSERT_TRUE(CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0,
                                   nullptr, nullptr, &startup, &started))
            << GetLastError();
        const UniqueHandle process(started.hProcess);
        const UniqueHandle thread(started.hThread);
        ASSERT_EQ(WaitForSingleObject(process.get(), 60000), WAIT_OBJECT_0);
        ASSERT_TRUE(GetExitCodeProcess(process.get(), &code));
    }
    EXPECT_EQ(code, 0u) << "3: nowhere to write";
    expectTheProbesLines(platform::readFile(path).value_or(""));
}

TEST(ParentOutput, LinesGoToAStandardOutputPipe) {
    platform::SpawnRequest request;
    request.program = probePath();
    request.captureStdout = true;
    auto probe = platform::spawnHidden(request);
    ASSERT_TRUE(probe) << probe.error().text();
    const auto status = probe->wait();
    ASSERT_TRUE(status) << status.error().text();
    EXPECT_TRUE(status->success) << status->text;
    expectTheProbesLines(probe->output());
}

}  // namespace
