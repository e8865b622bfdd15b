#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quelvar {

// The machine's identity for the service: the MachineGuid of the cryptography key, read with
// "reg query"; the host name when it cannot be read.
std::string getMachineGUID();

// The computer's physical DNS host name; empty when it cannot be read.
std::string hostName();

// Cuts at every line feed (a carriage return before it stays); the text after the last line feed
// is a line only when it is not empty.
std::vector<std::string> splitLines(std::string_view text);

// Maximal runs of characters other than space and tab.
std::vector<std::string> splitFields(std::string_view line);

// The identifier in "reg query" output, or empty when no line carries one.
std::string machineGuidFromRegOutput(std::string_view output);

}  // namespace quelvar
