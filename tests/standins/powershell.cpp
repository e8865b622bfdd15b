// Stand-in for powershell.exe in the end-to-end tests (Wine's own does nothing). It accepts only
// the call the setup program makes for a download:
//   powershell -WindowStyle Hidden -NonInteractive -Command <text>
// where <text> is exactly what powershellDownloadCommand(url, dest) writes. The URL and the
// destination are read out of the text and the text is written again from them with the
// program's own function: any other text, down to a byte, is refused. Then it downloads the URL
// into the destination with the project's HTTP client.
// Exit code: 0 after a 200 whose body was saved; 1 for anything else (a message on stderr).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.hpp"
#include "platform/http_client.hpp"
#include "platform/program.hpp"
#include "setup/service/downloads.hpp"
#include "support/disk.hpp"

using namespace quelvar;

namespace {

int refuse(const std::string& why) {
    std::fprintf(stderr, "powershell (stand-in): %s\n", why.c_str());
    return 1;
}

// Reads a PowerShell single-quoted string at `at` ('' stands for one quote) and moves past it.
std::optional<std::string> readQuoted(const std::string& text, std::size_t& at) {
    if (at >= text.size() || text[at] != '\'')
        return std::nullopt;
    std::string value;
    for (std::size_t i = at + 1; i < text.size(); ++i) {
        if (text[i] != '\'') {
            value += text[i];
        } else if (i + 1 < text.size() && text[i + 1] == '\'') {
            value += '\'';
            ++i;
        } else {
            at = i + 1;
            return value;
        }
    }
    return std::nullopt;
}

struct Transfer {
    std::string url;
    std::string dest;
};

// The URL and destination of a command text, if it has the program's shape: the program's own
// text around two quoted values (found by writing it with marker values).
std::optional<Transfer> parseCommand(const std::string& text) {
    const std::string skeleton = powershellDownloadCommand("\x01", "\x02");
    const auto first = skeleton.find("'\x01'");
    const auto second = skeleton.find("'\x02'");
    if (first == std::string::npos || second == std::string::npos || second < first)
        return std::nullopt;
    const std::string before = skeleton.substr(0, first);
    const std::string between = skeleton.substr(first + 3, second - first - 3);
    const std::string after = skeleton.substr(second + 3);

    if (!text.starts_with(before))
        return std::nullopt;
    std::size_t at = before.size();
    auto url = readQuoted(text, at);
    if (!url || text.compare(at, between.size(), between) != 0)
        return std::nullopt;
    at += between.size();
    auto dest = readQuoted(text, at);
    if (!dest || text.substr(at) != after)
        return std::nullopt;
    return Transfer{std::move(*url), std::move(*dest)};
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args = platform::commandLineArguments(argc, argv);
    const std::vector<std::string> expected = {"-WindowStyle", "Hidden", "-NonInteractive",
                                               "-Command"};
    if (args.size() != expected.size() + 1 ||
        !std::equal(expected.begin(), expected.end(), args.begin()))
        return refuse("unexpected arguments; only the download call is known");
    const std::string& text = args.back();
    const auto transfer = parseCommand(text);
    if (!transfer)
        return refuse("not the download command: " + text);
    if (powershellDownloadCommand(transfer->url, transfer->dest) != text)
        return refuse("the command differs from the program's own text: " + text);

    platform::HttpClient client({.timeout = std::chrono::minutes(5)});
    std::string body;
    const auto status = client.send({.url = transfer->url}, {.onBody = [&](std::string_view piece) {
                                        body += piece;
                                        return true;
                                    }});
    if (!status)
        return refuse(transfer->url + ": " + status.error().text());
    if (*status != 200)
        return refuse(transfer->url + ": status " + std::to_string(*status));
    if (auto saved = test::writeFile(transfer->dest, body); !saved)
        return refuse(transfer->dest + ": " + saved.error().text());
    return 0;
}
