// Starting the agent programs. They run as children of the setup, with the desktop user's rights,
// from the install folder, where users may add files: a program missing there (after a failed
// first install, say) could be stood in for by one a user put in its place. So each program is
// held unchangeable, its signature checked through that handle, and it is started while still
// held: what was checked is what runs.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/error.hpp"
#include "platform/placement.hpp"
#include "setup/children/processes.hpp"
#include "setup/layout/layout.hpp"

namespace quelvar {

// The signer of a held file as Windows verifies it; a slot so that tests without Windows can
// sign.
using SignerOfFn = std::function<Result<std::string>(const platform::HeldFile& file)>;
extern SignerOfFn signerOf;

// Absent when the held file carries a valid signature of agentPublisher: what the downloads
// check before a program is placed, and the start checks again before it runs one.
Status verificaAssinatura(const platform::HeldFile& file);

// startTracked, once the program's file has proved to be the publisher's.
Result<std::unique_ptr<startedProc>> iniciaConferido(const std::string& label,
                                                     const std::string& path);

// startHidden, once the program's file has proved to be the publisher's.
Status startHiddenConferido(const std::string& path);

// Runs the boot task of `program` (named as the program is), once the program's file has proved
// to be the publisher's, held meanwhile: the task engine starts it as the task's account,
// LocalService, as at boot. Where the engine cannot run a task on demand (Wine's) the program is
// started directly instead, which the log says.
Status iniciaPelaTarefa(const AgentProgram& program);

}  // namespace quelvar
