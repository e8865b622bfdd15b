// The process mitigations this program asks Windows for, listed in one place: what the programs
// it starts get, and (later) what it sets on itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quelvar::platform {

// The first 64-bit word of a process's creation mitigation policy, bit for bit as Windows takes
// it in both places it is read: the mitigation attribute of one start, and the MitigationOptions
// value under an image name's Image File Execution Options key, read at every start of a file
// of that name, whoever starts it.
using MitigationPolicy = std::uint64_t;

// Images prefer System32: a DLL that a program names without a path, and that exists in
// System32, is loaded from there before the program's own folder is searched. (The Windows
// layer checks this against its headers' PREFER_SYSTEM32_ALWAYS_ON; the native build has none.)
inline constexpr MitigationPolicy kPreferSystem32Images = MitigationPolicy{1} << 60;

// For the agent programs: they run from the install folder, where a DLL put beside them under a
// system DLL's name would otherwise be found first. The system tools the setup runs come from
// System32 itself, so the policy would change nothing for them; the browser is the user's own
// choice of program, which the setup does not harden against its own folder.
inline constexpr MitigationPolicy kAgentProgramMitigations = kPreferSystem32Images;

// The setup's own mitigations, which it sets on itself at its start, go here too, as one more
// list beside this one.

// The MitigationOptions value for `policy`: its eight bytes as the REG_BINARY value holds them,
// least significant first.
inline std::string mitigationOptionsValue(MitigationPolicy policy) {
    std::string bytes(8, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((policy >> (8 * i)) & 0xFF);
    return bytes;
}

}  // namespace quelvar::platform
