#include "platform/windows/command_line.hpp"

namespace quelvar::platform::windows {

void appendQuotedArgument(std::wstring& line, std::wstring_view argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
        line += argument;
        return;
    }
    // Backslashes are literal except in a run that ends at a quote: there 2n backslashes read
    // as n, and 2n+1 as n followed by a literal quote. So runs before an inner quote and before
    // the closing quote are doubled, and an inner quote gets one more backslash.
    line += L'"';
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            line.append(backslashes * 2 + 1, L'\\');
        } else {
            line.append(backslashes, L'\\');
        }
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

std::wstring buildCommandLine(std::wstring_view program, const std::vector<std::wstring>& args) {
    std::wstring line;
    if (program.empty() || program.find_first_of(L" \t") != std::wstring_view::npos) {
        line += L'"';
        line += program;
        line += L'"';
    } else {
        line += program;
    }
    for (const std::wstring& argument : args) {
        line += L' ';
        appendQuotedArgument(line, argument);
    }
    return line;
}

}  // namespace quelvar::platform::windows
