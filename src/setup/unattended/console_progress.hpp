// An operation's progress for a run without a person: each line on the console of whoever started
// the program (when there is one) and in the setup log, and how it ended, for the exit status.
#pragma once

#include <string_view>

#include "setup/flows/exit_codes.hpp"
#include "setup/flows/operation_progress.hpp"

namespace quelvar {

class ConsoleProgress final : public OperationProgress {
  public:
    // `tag` names the operation in the setup log ("install" gives "[install] <line>").
    explicit ConsoleProgress(std::string_view tag = "install") : tag_(tag) {}

    using OperationProgress::failed;
    void step(std::string_view line) override;
    // "ERRO: <reason>", the detail and where the log is; logged as the wizard logs a failure,
    // with the code the run will exit with.
    void failed(std::string_view reason, std::string_view detail, FailureClass kind) override;
    void finished(std::string_view marker) override;

    // Whether the operation reached its terminal marker.
    bool succeeded() const { return succeeded_; }
    // The run's exit status: kConcluido at the terminal marker, else the failure's class's code
    // (kFalhou for an operation that ended without either).
    int exitCode() const { return succeeded_ ? kConcluido : codigoDaFalha(kind_); }

  private:
    std::string_view tag_;
    bool succeeded_ = false;
    FailureClass kind_ = FailureClass::kUnclassified;
};

}  // namespace quelvar
