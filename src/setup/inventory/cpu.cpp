// The processor's name from WMI, with its white space tidied.
#include <array>
#include <cstdint>
#include <vector>

#include "platform/machine.hpp"
#include "setup/inventory/hardware.hpp"

namespace quelvar::hardware {
namespace {

// White space as Unicode defines it, for the texts WMI gives (UTF-8).
std::size_t spaceLength(std::string_view text, std::size_t i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The result is the byte length of the white space starting at `i`, or 0 when none starts
    // there, so callers can advance by it directly. `i` must be below `text.size()`.
    if (c == ' ' || (c >= '\t' && c <= '\r'))
        return 1;
    const std::string_view rest = text.substr(i);
    static constexpr std::array<std::string_view, 19> kWide = {
        "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
        "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
        "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
        "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
    for (std::string_view space : kWide) {
        if (rest.starts_with(space))
            return space.size();
    }
    return 0;
}

std::string_view trimSpace(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t n = spaceLength(text, begin);
        if (n == 0)
            break;
        begin += n;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back over one character and see whether it is a space.
        std::size_t start = end - 1;
        // Bytes of the form 10xxxxxx continue a UTF-8 character, so this backs up to its lead
        // byte. With "X\xC2\xA0", `end` is 3 and `start` goes from 2 to 1; the space found there
        // is 2 bytes long, equal to `end - start`, and is cut.
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        if (spaceLength(text, start) != end - start)
            break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < text.size()) {
        // Skipping each space before a word starts means that runs of spaces never yield empty
        // words. The views returned point into `text`, which must outlive them.
        if (const std::size_t n = spaceLength(text, i)) {
            i += n;
            continue;
        }
        std::size_t j = i;
        while (j < text.size() && spaceLength(text, j) == 0)
            ++j;
        out.push_back(text.substr(i, j - i));
        i = j;
    }
    return out;
}

std::string join(const std::vector<std::string_view>& parts, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to; ++i) {
        if (i > from)
            out += ' ';
        out += parts[i];
    }
    return out;
}

}  // namespace

std::string collapseRepeatedName(std::string_view raw) {
    const std::string_view name = trimSpace(raw);
    const std::vector<std::string_view> parts = words(name);
    if (parts.size() < 2)
        return std::string(name);
    // "Xeon E5  Xeon E5" has 4 words, so `half` is 2 and both halves join to "Xeon E5", whatever
    // the spacing between them. An odd count gives halves of unequal length, which never match, so
    // the trimmed name is returned with its inner spacing intact.
    const std::size_t half = parts.size() / 2;
    const std::string first = join(parts, 0, half);
    if (first == join(parts, half, parts.size()))
        return first;
    return std::string(name);
}

std::string GetCPUName() {
    static constexpr std::string_view kProperties[] = {"Name"};
    const auto instances = platform::queryWmi("SELECT Name FROM Win32_Processor", kProperties);
    if (!instances || instances->empty())
        return "Desconhecido";
    // Only the first processor instance is consulted. An instance without the property gives an
    // empty name, not "Desconhecido".
    const auto name = instances->front().find("Name");
    return collapseRepeatedName(name == instances->front().end() ? std::string() : name->second);
}

}  // namespace quelvar::hardware
