// A setup killed from Task Manager or by a management tool gets no chance to stop what it
// started, and a child on Windows outlives its parent: a transfer would go on writing into a
// staging folder that the next run is about to clear, and a registry or service tool would
// change the machine after the run that wanted it is gone. Every tool the setup starts with its
// own rights therefore runs in one job that ends with the setup.
//
// Not in it: the agent programs and the browser (the desktop user's, meant to outlive the
// setup) and the self-removal (which must run after the setup has ended).
#include "platform/windows/setup_job.hpp"

#include "platform/windows/handles.hpp"

namespace quelvar::platform::windows {
namespace {

UniqueHandle makeJob() {
    UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
    if (!job)
        return job;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                 sizeof limits)) {
        // A job that would not end its processes with us is no use: none at all.
        job.reset();
    }
    return job;
}

}  // namespace

HANDLE setupJob() {
    // Never closed by us: the handle lives as long as the process, and its end closes it. (Not a
    // static object either, whose destructor would end tools still running at a normal exit
    // while other threads may be waiting for them.)
    static const HANDLE job = makeJob().release();
    return job;
}

}  // namespace quelvar::platform::windows
