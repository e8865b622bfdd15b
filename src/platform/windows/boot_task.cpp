// Boot tasks through the Task Scheduler's COM interface. Its class is registered with the
// system's own DLL in System32 by full path, so nothing beside this program is ever loaded for
// it; and the task's definition is built through the object model, never from text this
// program puts together, so no value can change another's meaning.
#include <windows.h>
// After windows.h, which they need.
#include <oleauto.h>
#include <taskschd.h>

#include <cstdio>
#include <utility>
#include <vector>

#include "platform/boot_task.hpp"
#include "platform/windows/com.hpp"
#include "platform/windows/command_line.hpp"
#include "platform/windows/system_error.hpp"
#include "platform/windows/text_conversion.hpp"

namespace quelvar::platform {
namespace {

using windows::Bstr;
using windows::ComApartment;
using windows::ComPtr;
using windows::Variant;

// The code is always given: the task engine's own HRESULTs (0x8004xxxx) have no text in the
// system's message table.
std::unexpected<Error> comFailure(const std::string& task, const char* step, HRESULT hr) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
    std::string text = "boot task " + task + ": " + step + " failed with " + code;
    const std::string message = windows::systemMessage(static_cast<DWORD>(hr));
    if (!message.starts_with("Windows error"))
        text += " (" + message + ")";
    return fail(std::move(text));
}

bool isMissing(HRESULT hr) {
    return hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ||
           hr == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
}

// A full path on a drive ("C:\..."): the task engine would look a bare name up in folders of
// its choosing. A quote cannot be part of a file name, and would end the quoted path early.
bool isDrivePath(std::string_view path) {
    return path.size() > 3 &&
           ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
           path[1] == ':' && path[2] == '\\' && path.find('"') == std::string_view::npos;
}

// What every entry point starts from: the name checked, the connected service, and the
// program's folder of tasks (null when there is none). Within an apartment the caller keeps for
// the call, as COM's objects must not outlive it.
struct OurTasks {
    ComPtr<ITaskService> service;
    ComPtr<ITaskFolder> folder;
};

Result<OurTasks> openOurTasks(const ComApartment& apartment, const std::string& task) {
    if (auto checked = checkBootTaskName(task); !checked)
        return fail(checked.error());
    if (!apartment.usable())
        return comFailure(task, "CoInitializeEx", apartment.result());
    OurTasks ours;
    HRESULT hr = CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_ITaskService, reinterpret_cast<void**>(ours.service.put()));
    if (FAILED(hr))
        return comFailure(task, "creating the Task Scheduler", hr);
    Variant none;
    hr = ours.service->Connect(*none.get(), *none.get(), *none.get(), *none.get());
    if (FAILED(hr))
        return comFailure(task, "connecting to the Task Scheduler", hr);
    hr =
        ours.service->GetFolder(Bstr(windows::toWide(boot_task::kFolder)).get(), ours.folder.put());
    if (FAILED(hr) && !isMissing(hr))
        return comFailure(task, "opening the task folder", hr);
    return ours;
}

// A part of the definition that a partial task engine (Wine's) does not implement. Windows'
// engine implements every part used here, so it never answers E_NOTIMPL for one, and this loses
// nothing there: a Windows that refused any part for another reason still fails the
// registration. Under Wine the logon type and run level left out are what the registration
// below asks for anyway (a service account's logon; least privilege is the default), and the boot
// trigger would never fire, as nothing starts Wine's tasks at boot.
bool notImplemented(HRESULT hr, const char* part, std::vector<std::string>& skipped) {
    if (hr != E_NOTIMPL)
        return false;
    skipped.emplace_back(part);
    return true;
}

Result<ComPtr<ITaskDefinition>> buildDefinition(ITaskService& service, const BootTask& task,
                                                std::vector<std::string>& skipped) {
    ComPtr<ITaskDefinition> definition;
    HRESULT hr = service.NewTask(0, definition.put());
    if (FAILED(hr))
        return comFailure(task.name, "NewTask", hr);

    ComPtr<IPrincipal> principal;
    if (FAILED(hr = definition->get_Principal(principal.put())))
        return comFailure(task.name, "get_Principal", hr);
    if (FAILED(hr = principal->put_UserId(Bstr(windows::toWide(boot_task::kAccount)).get())))
        return comFailure(task.name, "put_UserId", hr);
    // A service account's logon needs no password and no person: the task runs whether anyone
    // is logged on or not.
    if (FAILED(hr = principal->put_LogonType(TASK_LOGON_SERVICE_ACCOUNT)) &&
        !notImplemented(hr, "put_LogonType", skipped))
        return comFailure(task.name, "put_LogonType", hr);
    if (FAILED(hr = principal->put_RunLevel(TASK_RUNLEVEL_LUA)) &&
        !notImplemented(hr, "put_RunLevel", skipped))
        return comFailure(task.name, "put_RunLevel", hr);

    ComPtr<ITriggerCollection> triggers;
    if (FAILED(hr = definition->get_Triggers(triggers.put())))
        return comFailure(task.name, "get_Triggers", hr);
    ComPtr<ITrigger> trigger;
    if (FAILED(hr = triggers->Create(TASK_TRIGGER_BOOT, trigger.put())) &&
        !notImplemented(hr, "the boot trigger", skipped))
        return comFailure(task.name, "creating the boot trigger", hr);

    ComPtr<ITaskSettings> settings;
    if (FAILED(hr = definition->get_Settings(settings.put())))
        return comFailure(task.name, "get_Settings", hr);
    if (FAILED(hr = settings->put_ExecutionTimeLimit(
                   Bstr(windows::toWide(boot_task::kExecutionTimeLimit)).get())) ||
        FAILED(hr = settings->put_RestartCount(boot_task::kRestartCount)) ||
        FAILED(hr = settings->put_RestartInterval(
                   Bstr(windows::toWide(boot_task::kRestartInterval)).get())) ||
        FAILED(hr = settings->put_StartWhenAvailable(VARIANT_TRUE)) ||
        FAILED(hr = settings->put_MultipleInstances(TASK_INSTANCES_IGNORE_NEW)) ||
        // The defaults would keep a laptop's agent from starting, or stop it, on battery.
        FAILED(hr = settings->put_DisallowStartIfOnBatteries(VARIANT_FALSE)) ||
        FAILED(hr = settings->put_StopIfGoingOnBatteries(VARIANT_FALSE)) ||
        FAILED(hr = settings->put_Enabled(VARIANT_TRUE))) {
        return comFailure(task.name, "setting the task's settings", hr);
    }

    ComPtr<IActionCollection> actions;
    if (FAILED(hr = definition->get_Actions(actions.put())))
        return comFailure(task.name, "get_Actions", hr);
    ComPtr<IAction> action;
    if (FAILED(hr = actions->Create(TASK_ACTION_EXEC, action.put())))
        return comFailure(task.name, "creating the action", hr);
    ComPtr<IExecAction> exec;
    if (FAILED(hr = action->QueryInterface(IID_IExecAction, reinterpret_cast<void**>(exec.put()))))
        return comFailure(task.name, "IExecAction", hr);
    const std::wstring program = windows::toWide(task.program);
    std::wstring arguments;
    for (const std::string& argument : task.arguments) {
        if (!arguments.empty())
            arguments += L' ';
        windows::appendQuotedArgument(arguments, windows::toWide(argument));
    }
    if (FAILED(hr = exec->put_Path(Bstr(L"\"" + program + L"\"").get())) ||
        FAILED(hr = exec->put_Arguments(Bstr(arguments).get())) ||
        FAILED(hr = exec->put_WorkingDirectory(
                   Bstr(program.substr(0, program.find_last_of(L'\\'))).get()))) {
        return comFailure(task.name, "setting the action", hr);
    }
    return definition;
}

}  // namespace

Result<std::vector<std::string>> registerBootTask(const BootTask& task) {
    if (!isDrivePath(task.program))
        return fail("boot task " + task.name + ": " + task.program + " is not a full path");
    const ComApartment apartment;
    auto ours = openOurTasks(apartment, task.name);
    if (!ours)
        return fail(ours.error());
    // Built first: a definition the engine refuses leaves no folder behind.
    std::vector<std::string> skipped;
    auto definition = buildDefinition(*ours->service, task, skipped);
    if (!definition)
        return fail(definition.error());
    Variant none;
    if (ours->folder.get() == nullptr) {
        ComPtr<ITaskFolder> root;
        HRESULT hr = ours->service->GetFolder(Bstr(L"\\").get(), root.put());
        if (FAILED(hr))
            return comFailure(task.name, "opening the root task folder", hr);
        // Without a list of its own it takes the root's, which only administrators change.
        hr = root->CreateFolder(Bstr(windows::toWide(boot_task::kFolder)).get(), *none.get(),
                                ours->folder.put());
        if (FAILED(hr))
            return comFailure(task.name, "creating the task folder", hr);
    }
    ComPtr<IRegisteredTask> registered;
    const HRESULT hr = ours->folder->RegisterTaskDefinition(
        Bstr(windows::toWide(task.name)).get(), definition->get(), TASK_CREATE_OR_UPDATE,
        *none.get(), *none.get(), TASK_LOGON_SERVICE_ACCOUNT, *none.get(), registered.put());
    if (FAILED(hr))
        return comFailure(task.name, "RegisterTaskDefinition", hr);
    return skipped;
}

Result<BootTaskRun> runBootTask(const std::string& name) {
    const ComApartment apartment;
    auto ours = openOurTasks(apartment, name);
    if (!ours)
        return fail(ours.error());
    if (ours->folder.get() == nullptr)
        return fail("boot task " + name + ": not registered");
    ComPtr<IRegisteredTask> task;
    HRESULT hr = ours->folder->GetTask(Bstr(windows::toWide(name)).get(), task.put());
    if (FAILED(hr))
        return comFailure(name, "GetTask", hr);
    Variant none;
    ComPtr<IRunningTask> running;
    hr = task->Run(*none.get(), running.put());
    // Windows' engine runs every task it holds; only a partial one (Wine's) lacks the call.
    if (hr == E_NOTIMPL)
        return BootTaskRun::kEngineCannotRun;
    if (FAILED(hr))
        return comFailure(name, "Run", hr);
    return BootTaskRun::kStarted;
}

Status deleteBootTask(const std::string& name) {
    const ComApartment apartment;
    auto ours = openOurTasks(apartment, name);
    if (!ours)
        return fail(ours.error());
    if (ours->folder.get() == nullptr)
        return {};
    HRESULT hr = ours->folder->DeleteTask(Bstr(windows::toWide(name)).get(), 0);
    if (FAILED(hr) && !isMissing(hr))
        return comFailure(name, "DeleteTask", hr);
    // The folder goes with its last task; one that still holds any, hidden ones included, stays.
    ComPtr<IRegisteredTaskCollection> left;
    LONG count = 1;
    if (SUCCEEDED(ours->folder->GetTasks(TASK_ENUM_HIDDEN, left.put())) &&
        SUCCEEDED(left->get_Count(&count)) && count == 0) {
        ComPtr<ITaskFolder> root;
        if (SUCCEEDED(ours->service->GetFolder(Bstr(L"\\").get(), root.put())))
            (void)root->DeleteFolder(Bstr(windows::toWide(boot_task::kFolder)).get(), 0);
    }
    return {};
}

Result<bool> bootTaskExists(const std::string& name) {
    const ComApartment apartment;
    auto ours = openOurTasks(apartment, name);
    if (!ours)
        return fail(ours.error());
    if (ours->folder.get() == nullptr)
        return false;
    ComPtr<IRegisteredTask> task;
    const HRESULT hr = ours->folder->GetTask(Bstr(windows::toWide(name)).get(), task.put());
    if (isMissing(hr))
        return false;
    if (FAILED(hr))
        return comFailure(name, "GetTask", hr);
    return true;
}

}  // namespace quelvar::platform
