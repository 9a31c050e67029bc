// The command line: one command word and options for every setting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "chain.hpp"
#include "sweep.hpp"

namespace wfcli {

enum class Command { setup, send, run, sweep, merge, bench, help, version };

// A command line the program cannot use; main prints it with a hint and exits with 2.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct Options {
    Command command = Command::run;
    ChainSettings chain;
    bool json = false;
    SweepPlan sweep;
    std::string csvPath;  // empty: standard output
    bool progress = true;
    std::size_t reps = 3;
    std::vector<std::string> files;    // merge: the sweep files
    std::optional<double> replaySeed;  // run: replay run `replayRun` of a sweep under this seed
    std::uint64_t replayRun = 0;
    std::set<std::string> given;  // long names of the options that appeared
    std::string commandLine;      // the whole command line, quoted where needed
};

// Parses argv. Throws UsageError for an unknown command or option, a missing or malformed value.
Options parseOptions(int argc, const char* const* argv);

// The --help text.
std::string usageText();

// Es/N0 values from "a,b,c" and from "first:last:step" (last included when the steps reach it).
std::vector<double> parseList(const std::string& text, const std::string& option);
std::vector<double> parseRange(const std::string& text, const std::string& option);

}  // namespace wfcli
