// Making the setup token, and comparing tokens in time that does not tell where they differ.
#include "setup/wizard/token.hpp"

#include <array>

#include "platform/system.hpp"

namespace quelvar {

Result<std::string> generateToken() {
    std::array<unsigned char, 32> bytes{};
    if (auto filled = platform::fillRandom(bytes); !filled)
        return fail(filled.error());
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string token;
    token.reserve(bytes.size() * 2);
    for (const unsigned char b : bytes) {
        token += kDigits[b >> 4];
        token += kDigits[b & 0x0F];
    }
    return token;
}

bool tokensEqual(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return difference == 0;
}

}  // namespace quelvar
