#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace quelvar {

// The setup token: 32 bytes of the OS's cryptographic random source as 64 lowercase hex digits.
// There is no fallback to a weaker source.
Result<std::string> generateToken();

// Compares in time that depends only on the lengths, never on where the texts differ.
bool tokensEqual(std::string_view a, std::string_view b);

}  // namespace quelvar
