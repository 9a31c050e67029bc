// Replays kept fuzz inputs through a fuzz target without libFuzzer: every file of every
// directory named on the command line (or the files named themselves), in name order. A crash,
// a sanitizer report or a failed property ends the program abnormally; an empty or missing
// corpus is an error too, so that a test never passes on nothing.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

std::vector<std::uint8_t> readFile(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR_OR_FILE...\n", argv[0]);
        return 2;
    }
    std::size_t total = 0;
    for (int a = 1; a < argc; ++a) {
        const fs::path arg(argv[a]);
        std::vector<fs::path> files;
        std::error_code ec;
        if (fs::is_directory(arg, ec)) {
            for (const fs::directory_entry& e : fs::directory_iterator(arg))
                if (e.is_regular_file()) files.push_back(e.path());
            std::sort(files.begin(), files.end());
        } else if (fs::is_regular_file(arg, ec)) {
            files.push_back(arg);
        }
        if (files.empty()) {
            std::fprintf(stderr, "%s: no inputs in %s\n", argv[0], argv[a]);
            return 1;
        }
        for (const fs::path& f : files) {
            // Named before it runs, so that the output of a failed test shows the culprit.
            std::fprintf(stderr, "%s\n", f.string().c_str());
            const std::vector<std::uint8_t> bytes = readFile(f);
            LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
        }
        total += files.size();
    }
    std::printf("replayed %zu inputs\n", total);
    return 0;
}
