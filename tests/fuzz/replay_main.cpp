// Replays kept fuzz inputs through a fuzz target without libFuzzer: every file of every
// directory named on the command line (or the files named themselves), in name order. A crash,
// a sanitizer report or a failed property ends the program abnormally and names the input; an
// empty or missing corpus is an error too, so that a test never passes on nothing. A clean run
// prints nothing.
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
// Present in sanitizer builds: called before a sanitizer ends the program after its report.
extern "C" void __sanitizer_set_death_callback(void (*callback)()) __attribute__((weak));

namespace {

// The input being replayed, named on the way out of an abnormal end.
char gCurrent[4096] = "";

void nameCulprit() {
    const char head[] = "while replaying ";
    if (write(2, head, sizeof head - 1) >= 0 && write(2, gCurrent, std::strlen(gCurrent)) >= 0)
        (void)!write(2, "\n", 1);
}

extern "C" void onFatalSignal(int sig) {
    nameCulprit();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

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
    for (int sig : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) std::signal(sig, onFatalSignal);
    if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(nameCulprit);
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
            std::snprintf(gCurrent, sizeof gCurrent, "%s", f.string().c_str());
            const std::vector<std::uint8_t> bytes = readFile(f);
            LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
        }
    }
    return 0;
}
