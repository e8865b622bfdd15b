// Progress lines on the console and in the setup log.
#include "setup/unattended/console_progress.hpp"

#include <string>

#include "platform/console.hpp"
#include "setup/layout/layout.hpp"
#include "setup/layout/setup_log.hpp"

namespace quelvar {

// Sends progress to the setup log and the console, and records success for the exit status. In
// step both receive the same oneLine text, while failed logs its arguments as given.
void ConsoleProgress::step(std::string_view line) {
    const std::string text = oneLine(line);
    setupLogf("[%s] %s", tag_, text);
    platform::writeOutputLine(text);
}

void ConsoleProgress::failed(std::string_view reason, std::string_view detail, FailureClass kind) {
    kind_ = kind;
    setupLogf("[FALHA] %s | %s (saida %d)", reason, detail, codigoDaFalha(kind));
    platform::writeOutputLine("ERRO: " + oneLine(reason));
    platform::writeOutputLine(oneLine(detail));
    platform::writeOutputLine("Log: " + layout().setupLogPath);
}

void ConsoleProgress::finished(std::string_view marker) {
    step(marker);
    // Set nowhere else, so a run that never gets here counts as failed.
    succeeded_ = true;
}

}  // namespace quelvar
