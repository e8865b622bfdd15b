// The native stand-in of boot tasks: what it records is what the Windows layer registers, and
// running a task starts its program directly (no task engine runs here).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>

#include "platform/boot_task.hpp"
#include "platform/files.hpp"
#include "platform/linux/boot_task_standin.hpp"
#include "platform/linux/machine_store.hpp"
#include "support/disk.hpp"
#include "support/temp_dir.hpp"

namespace quelvar::platform::native {
// A failed comparison shows the settings, not the object's bytes.
void PrintTo(const RegisteredBootTask& task, std::ostream* out) {
    *out << task.folder << "\\" << task.name << " " << task.program << " [";
    for (const std::string& argument : task.arguments)
        *out << " \"" << argument << "\"";
    *out << " ] in " << task.workingDirectory << ", " << task.trigger << ", " << task.account << " "
         << task.logonType << " " << task.runLevel << ", limit " << task.executionTimeLimit
         << ", restart " << task.restartCount << "x" << task.restartInterval
         << (task.startWhenAvailable ? ", when available" : "") << ", " << task.multipleInstances
         << (task.runsOnBatteries ? ", on batteries" : "");
}
}  // namespace quelvar::platform::native

namespace quelvar {
namespace {

TEST(BootTask, RegistersRunsAndDeletesWithTheSettingsWindowsGets) {
    const test::TempDir temp;
    const platform::native::ScopedMachineStore store(temp.file("store"));
    // Writes where it runs, which shows the working directory, and what it was given.
    const std::string program = temp.file("agent folder/agent");
    ASSERT_TRUE(test::makeDirectories(temp.file("agent folder")));
    ASSERT_TRUE(test::writeFile(
        program,
        "#!/bin/sh\n"
        "{ pwd; printf '%s\\n' \"$@\"; } > started.tmp && mv started.tmp started\n"));
    ASSERT_EQ(::chmod(program.c_str(), 0755), 0);

    const platform::BootTask task{
        .name = "Agente", .program = program, .arguments = {"--service", "two words"}};
    ASSERT_EQ(platform::registerBootTask(task), std::vector<std::string>())
        << "the stand-in takes it all";
    ASSERT_EQ(platform::bootTaskExists("Agente"), true);
    const auto recorded = platform::native::registeredBootTask("Agente");
    ASSERT_TRUE(recorded && *recorded);
    EXPECT_EQ(**recorded, (platform::native::RegisteredBootTask{
                              .folder = "\\Quelvar",
                              .name = "Agente",
                              .program = program,
                              .arguments = {"--service", "two words"},
                              .workingDirectory = temp.file("agent folder"),
                              .trigger = "boot",
                              .account = "S-1-5-19",
                              .logonType = "service account",
                              .runLevel = "least privilege",
                              .executionTimeLimit = "PT0S",
                              .restartCount = 3,
                              .restartInterval = "PT1M",
                              .startWhenAvailable = true,
                              .multipleInstances = "ignore new",
                              .runsOnBatteries = true,
                          }));

    ASSERT_EQ(platform::runBootTask("Agente"), platform::BootTaskRun::kStarted);
    const std::string started = temp.file("agent folder/started");
    for (int i = 0; i < 250 && !platform::exists(started); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(platform::readFile(started), temp.file("agent folder") + "\n--service\ntwo words\n");

    ASSERT_TRUE(platform::deleteBootTask("Agente"));
    EXPECT_EQ(platform::bootTaskExists("Agente"), false);
    EXPECT_FALSE(platform::runBootTask("Agente"));
    EXPECT_TRUE(platform::deleteBootTask("Agente")) << "a missing task is success";
}

TEST(BootTask, RefusesWhatIsNotOneNameOrAFullPath) {
    const test::TempDir temp;
    const platform::native::ScopedMachineStore store(temp.file("store"));
    for (const char* name :
         {"", ".", "..", "..\\Outra", "Quelvar\\Agente", "a/b", "a:b", "a*", "a\"b", "a\nb"}) {
        EXPECT_FALSE(platform::registerBootTask({.name = name, .program = "/bin/true"})) << name;
        EXPECT_FALSE(platform::deleteBootTask(name)) << name;
        EXPECT_FALSE(platform::bootTaskExists(name)) << name;
    }
    EXPECT_FALSE(platform::registerBootTask({.name = "Agente", .program = "bin/true"}));
    EXPECT_EQ(platform::bootTaskExists("Agente"), false);
}

}  // namespace
}  // namespace quelvar
