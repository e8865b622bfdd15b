// Runs a fuzz target on every file named on the command line (a folder stands for the files in
// it), or on standard input when none is named: the corpus replay in the unit tests runs it over
// the whole seed folder. The fuzzing itself links libFuzzer's main instead (QUELVAR_LIBFUZZER).
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_target.hpp"

namespace {

void runOn(std::istream& in) {
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

bool runFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    runOn(in);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::ifstream in("/dev/stdin", std::ios::binary);
        runOn(in);
        return 0;
    }
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path path(argv[i]);
        std::error_code ec;
        if (std::filesystem::is_directory(path, ec)) {
            std::vector<std::filesystem::path> files;
            for (const auto& entry : std::filesystem::directory_iterator(path, ec)) {
                if (entry.is_regular_file())
                    files.push_back(entry.path());
            }
            if (files.empty()) {
                std::fprintf(stderr, "no input in %s\n", argv[i]);
                return 2;
            }
            for (const auto& file : files)
                runFile(file);
        } else if (!runFile(path)) {
            std::fprintf(stderr, "cannot read %s\n", argv[i]);
            return 2;
        }
    }
    return 0;
}
