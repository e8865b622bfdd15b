// Building a Windows command line from separate arguments. Windows hands a child one string;
// the child's CommandLineToArgvW (or its C runtime, which follows the same rules) splits it
// again, so every argument must be quoted such that the split gives it back unchanged.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quelvar::platform::windows {

// Appends `argument` so that CommandLineToArgvW reads it back as one argument, unchanged.
void appendQuotedArgument(std::wstring& line, std::wstring_view argument);

// The program token followed by the quoted arguments, separated by single spaces. The program
// token is read by different rules (no backslash escapes; a quote only opens and closes), so
// it is only wrapped in quotes when it holds a blank.
std::wstring buildCommandLine(std::wstring_view program, const std::vector<std::wstring>& args);

}  // namespace quelvar::platform::windows
