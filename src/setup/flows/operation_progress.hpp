// How a long operation tells what it does: a line per step as it happens, and how it ended. The
// wizard shows the lines on the page's progress stream; an unattended run prints them on the
// console of whoever started it. The flows know neither.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "setup/footprint/drive_config.hpp"

namespace quelvar {

class OperationProgress {
  public:
    // One step or warning line, told (and logged) at once.
    virtual void step(std::string_view line) = 0;
    // The failure report: a short reason for the user, a technical detail and the failure's
    // class where the failing step knows it (a run without a person exits with its code). The
    // operation ends right after, and nothing more is told.
    virtual void failed(std::string_view reason, std::string_view detail, FailureClass kind) = 0;
    void failed(std::string_view reason, std::string_view detail) {
        failed(reason, detail, FailureClass::kUnclassified);
    }
    // A failure whose detail is an error: of the error's class.
    void failed(std::string_view reason, const Error& error) {
        failed(reason, error.text(), error.kind());
    }
    // The terminal marker ("COMPLETE", "COMPLETE_UPDATE", "COMPLETE_UNINSTALL"): the operation
    // has succeeded, and whoever runs it may end the program.
    virtual void finished(std::string_view marker) = 0;

  protected:
    ~OperationProgress() = default;
};

// A message as one line: OS and HTTP error texts carry line breaks, and every way of telling
// progress (a stream event, a console line) shows one line per message. Each break ("\r\n",
// "\r" or "\n") becomes one blank.
std::string oneLine(std::string_view message);

// What an install is asked to do: the account that the service accepted, and the machine's
// choices. Empty choices take the install's defaults.
struct InstallChoices {
    std::string Email;
    std::string Password;  // held only in memory; never logged, told or stored
    std::string MachineName;
    std::string Mode;
    std::vector<DriveConfig> DriveConfigs;
    // The autostart values in the machine's Run key, for whoever logs on, whatever account runs
    // the install: an install without a person is one for the machine.
    bool autostartParaTodos = false;
};

}  // namespace quelvar
