// Named points where a test build can cut the program off, as Task Manager or a power cut would,
// to show that the next run heals what was left half done. The program and its release link the
// version that does nothing; only test builds link the one that can stop.
#pragma once

#include <string_view>

namespace quelvar {

// The exit status of a cut: distinct from every status the program gives, so a test can tell
// the cut from a failure.
inline constexpr int kInterruptedStatus = 86;

// In a test build: ends the process at once when `name` is the point a test chose (the value
// "Interromper" under HKEY_LOCAL_MACHINE\SOFTWARE\Quelvar\Teste); otherwise nothing.
void pontoDeInterrupcao(std::string_view name);

}  // namespace quelvar
