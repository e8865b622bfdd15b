// A command line cut into its arguments the way the program receives them: split at blanks, a
// double-quoted stretch kept whole without its quotes. Backslashes are taken as they stand, which
// is what Windows does with every backslash that does not come before a quote; the lines these
// tests read (documentation, manifests) have none there. PowerShell and YAML also quote with
// single quotes, which the caller may ask to honour.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quelvar::test {

inline std::vector<std::string> palavrasDaLinha(std::string_view line, bool aspasSimples = false) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    char quote = 0;
    for (const char c : line) {
        if (quote != 0) {
            if (c == quote)
                quote = 0;
            else
                word += c;
        } else if (c == '"' || (aspasSimples && c == '\'')) {
            quote = c;
            inWord = true;
        } else if (c == ' ' || c == '\t') {
            if (inWord)
                words.push_back(std::move(word));
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        words.push_back(std::move(word));
    return words;
}

}  // namespace quelvar::test
