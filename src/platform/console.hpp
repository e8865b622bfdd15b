// What the person who started the program is told: lines on their console, or a message box.
#pragma once

#include <string>
#include <string_view>

namespace quelvar::platform {

// ---- the console of whoever started the program ---------------------------------------------

// Connects the program's lines to where the one who started it reads them: the standard output
// it was handed (a management tool's pipe or file), else the console of the process that
// started it (cmd, PowerShell, a remote shell). The program has no console of its own. False
// when there is neither (started from Explorer, or by a tool that keeps no output).
bool connectParentOutput();

// Writes `line` and a line break to what connectParentOutput connected; nothing when it
// connected nothing. Safe from any thread; a line is never split by another.
void writeOutputLine(std::string_view line);

// ---- user interface -----------------------------------------------------------------------

// A modal message box without an owner window, with the single button OK; returns when the
// user closes it. The error icon when `error`, the information icon otherwise.
void showMessageBox(const std::string& title, const std::string& text, bool error);

}  // namespace quelvar::platform
