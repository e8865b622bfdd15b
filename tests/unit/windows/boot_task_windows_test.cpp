// Boot tasks through the Task Scheduler's COM interface, against the Wine prefix's own task
// service. Measured under Wine 8: the service connects, folders are made, opened and deleted,
// a definition with an exec action and settings is registered, found and deleted (a missing
// folder reads 0x80070003, a missing task 0x80070002), but IPrincipal::put_LogonType and
// put_RunLevel, ITriggerCollection::Create(TASK_TRIGGER_BOOT), IRegisteredTask::Run and
// IRegisteredTaskCollection::get_Count return E_NOTIMPL (0x80004001). So Wine cannot take the
// full definition, and cannot start a task: the layer leaves those parts out there and says so,
// and what Windows gets is shown by the stand-in's test of the same settings
// (tests/unit/linux/boot_task_test.cpp).
#include <windows.h>
// After windows.h, which they need.
#include <oleauto.h>
#include <taskschd.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/boot_task.hpp"
#include "platform/system.hpp"
#include "platform/windows/com.hpp"
#include "platform/windows/text_conversion.hpp"

namespace quelvar {
namespace {

using platform::windows::Bstr;
using platform::windows::ComApartment;
using platform::windows::ComPtr;
using platform::windows::Variant;

// A name of the test's own, so a run beside another checkout's never meets its task.
std::string testTaskName() {
    unsigned char bytes[6] = {};
    (void)platform::fillRandom(bytes);
    std::string name = "Teste";
    for (const unsigned char b : bytes)
        name += std::to_string(b % 10);
    return name;
}

// Registers a task of only what Wine takes (an exec action) in the program's folder, as
// another tool or an earlier version could have left it; the folder is deleted at the end if
// the test left it empty.
class TaskInOurFolder {
  public:
    explicit TaskInOurFolder(const std::string& name) {
        HRESULT hr = CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_ITaskService, reinterpret_cast<void**>(service_.put()));
        Variant none;
        if (SUCCEEDED(hr))
            hr = service_->Connect(*none.get(), *none.get(), *none.get(), *none.get());
        ComPtr<ITaskFolder> root;
        ComPtr<ITaskFolder> folder;
        if (SUCCEEDED(hr))
            hr = service_->GetFolder(Bstr(L"\\").get(), root.put());
        if (SUCCEEDED(hr) && FAILED(service_->GetFolder(Bstr(L"\\Quelvar").get(), folder.put()))) {
            hr = root->CreateFolder(Bstr(L"\\Quelvar").get(), *none.get(), folder.put());
        }
        ComPtr<ITaskDefinition> definition;
        ComPtr<IActionCollection> actions;
        ComPtr<IAction> action;
        ComPtr<IExecAction> exec;
        if (SUCCEEDED(hr))
            hr = service_->NewTask(0, definition.put());
        if (SUCCEEDED(hr))
            hr = definition->get_Actions(actions.put());
        if (SUCCEEDED(hr))
            hr = actions->Create(TASK_ACTION_EXEC, action.put());
        if (SUCCEEDED(hr))
            hr = action->QueryInterface(IID_IExecAction, reinterpret_cast<void**>(exec.put()));
        if (SUCCEEDED(hr))
            hr = exec->put_Path(Bstr(L"C:\\windows\\system32\\cmd.exe").get());
        ComPtr<IRegisteredTask> registered;
        if (SUCCEEDED(hr)) {
            hr = folder->RegisterTaskDefinition(
                Bstr(platform::windows::toWide(name)).get(), definition.get(),
                TASK_CREATE_OR_UPDATE, *none.get(), *none.get(), TASK_LOGON_INTERACTIVE_TOKEN,
                *none.get(), registered.put());
        }
        result_ = hr;
    }
    ~TaskInOurFolder() {
        ComPtr<ITaskFolder> root;
        if (service_.get() != nullptr &&
            SUCCEEDED(service_->GetFolder(Bstr(L"\\").get(), root.put())))
            (void)root->DeleteFolder(Bstr(L"Quelvar").get(), 0);
    }
    TaskInOurFolder(const TaskInOurFolder&) = delete;
    TaskInOurFolder& operator=(const TaskInOurFolder&) = delete;

    HRESULT result() const { return result_; }

  private:
    ComApartment apartment_;
    ComPtr<ITaskService> service_;
    HRESULT result_ = E_FAIL;
};

// On Windows every part of the definition is taken; an engine that lacks some (Wine's) names
// exactly those it said it does not implement, and registers the rest.
TEST(BootTaskWindows, RegistersTheWholeDefinitionOrNamesWhatTheEngineLacks) {
    const std::string name = testTaskName();
    ASSERT_EQ(platform::bootTaskExists(name), false);
    const auto registered = platform::registerBootTask(
        {.name = name, .program = "C:\\windows\\system32\\cmd.exe", .arguments = {"/c", "exit 0"}});
    ASSERT_TRUE(registered) << registered.error().text();
    EXPECT_EQ(platform::bootTaskExists(name), true);
    EXPECT_TRUE(platform::deleteBootTask(name));
    EXPECT_EQ(platform::bootTaskExists(name), false);
    if (!registered->empty()) {
        for (const std::string& part : *registered) {
            EXPECT_TRUE(part == "put_LogonType" || part == "put_RunLevel" ||
                        part == "the boot trigger")
                << part;
        }
        GTEST_SKIP() << "the task engine lacks part of the definition, first "
                     << registered->front();
    }
}

TEST(BootTaskWindows, FindsRunsAndDeletesATaskInTheFolder) {
    const std::string name = testTaskName();
    ASSERT_EQ(platform::bootTaskExists(name), false) << "no folder, or no such task in it";
    const TaskInOurFolder task(name);
    ASSERT_EQ(task.result(), S_OK);
    EXPECT_EQ(platform::bootTaskExists(name), true);
    EXPECT_EQ(platform::bootTaskExists(name + "Outra"), false);

    const auto ran = platform::runBootTask(name);
    ASSERT_TRUE(ran) << ran.error().text();
    const bool runUnsupported = *ran == platform::BootTaskRun::kEngineCannotRun;

    EXPECT_TRUE(platform::deleteBootTask(name));
    EXPECT_EQ(platform::bootTaskExists(name), false);
    EXPECT_TRUE(platform::deleteBootTask(name)) << "a missing task is success";
    EXPECT_FALSE(platform::runBootTask(name));
    if (runUnsupported)
        GTEST_SKIP() << "the task engine cannot start a task";
}

TEST(BootTaskWindows, RefusesARelativeProgramAndANameWithAPath) {
    for (const char* program :
         {"cmd.exe", "\\\\server\\share\\a.exe", "C:cmd.exe", "C:\\a\"b\\c.exe"}) {
        EXPECT_FALSE(platform::registerBootTask({.name = "Agente", .program = program})) << program;
    }
    EXPECT_FALSE(platform::registerBootTask(
        {.name = "..\\Agente", .program = "C:\\windows\\system32\\cmd.exe"}));
    EXPECT_FALSE(platform::deleteBootTask("Quelvar\\Agente"));
    EXPECT_FALSE(platform::bootTaskExists("\\Agente"));
}

}  // namespace
}  // namespace quelvar
