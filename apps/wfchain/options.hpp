// The command line: one command word and options for every setting, all read from one table
// (options.cpp) that makes the parser, the help texts and the per-command checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "chain.hpp"
#include "plot.hpp"
#include "sweep.hpp"

namespace wfcli {

enum class Command { setup, send, run, sweep, merge, bench, plot, help, version };

// A command line the program cannot use; main prints it with a hint and exits with 2.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct Options {
    Command command = Command::run;
    std::optional<Command> helpTopic;  // `help sweep`, `sweep --help`: that command's help
    ChainSettings chain;
    bool json = false;
    SweepPlan sweep;
    std::string csvPath;  // empty: standard output
    bool progress = true;
    std::size_t reps = 3;
    std::vector<std::string> files;    // merge: the sweep files
    std::optional<double> replaySeed;  // run: replay run `replayRun` of a sweep of this seed
    std::uint64_t replayRun = 0;
    PlotOptions plot;             // `plot FILE.csv --output ...`
    std::set<std::string> given;  // long names of the options that appeared
    std::string commandLine;      // the whole command line, quoted where needed

    // The text the user gave for an option ("" when it was not given).
    std::string valueOf(const std::string& name) const;
    std::vector<std::pair<std::string, std::string>> values;  // (name, text) as given
};

// Parses argv. Throws UsageError for an unknown command or option, a missing, malformed or
// out-of-range value, an option the command does not take, or two options that exclude
// each other.
Options parseOptions(int argc, const char* const* argv);

// The --help text: every command and option, or those of one command.
std::string usageText();
std::string usageText(Command command);

// The name of a command as typed ("sweep").
const char* commandName(Command command);

// Es/N0 values from "a,b,c" and from "first:last:step" (last included when the steps reach it).
std::vector<double> parseList(const std::string& text, const std::string& option);
std::vector<double> parseRange(const std::string& text, const std::string& option);

// The waveform's channel name for a name the command line accepts (an English alias such as
// "good" gives "bom"); throws UsageError naming the option for an unknown one.
std::string channelName(const std::string& name, const std::string& option);

}  // namespace wfcli
