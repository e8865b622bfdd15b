// Text without the blanks around it, for tests that read the tree's own documents line by line.
#pragma once

#include <string>

namespace quelvar::test {

inline std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

}  // namespace quelvar::test
