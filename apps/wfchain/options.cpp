#include "options.hpp"

#include <cctype>
#include <charconv>
#include <cmath>
#include <string_view>

namespace wfcli {

namespace {

double number(const std::string& text, const std::string& option) {
    double x = 0;
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, x);
    if (text.empty() || ec != std::errc() || p != end)
        throw UsageError("--" + option + " needs a number, not '" + text + "'");
    return x;
}

std::size_t whole(const std::string& text, const std::string& option, std::size_t least) {
    std::size_t n = 0;
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, n);
    if (text.empty() || ec != std::errc() || p != end || n < least)
        throw UsageError("--" + option + " needs a whole number of at least " +
                         std::to_string(least) + ", not '" + text + "'");
    return n;
}

std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    std::size_t at = 0;
    for (;;) {
        std::size_t next = text.find(sep, at);
        parts.push_back(text.substr(at, next - at));
        if (next == std::string::npos) return parts;
        at = next + 1;
    }
}

std::string checkedChannel(const std::string& name, const std::string& option) {
    if (channelKind(name)) return name;
    std::string names;
    for (const auto& c : kChannels) {
        if (!names.empty()) names += ", ";
        names += c.name;
    }
    throw UsageError("--" + option + ": unknown channel '" + name + "' (one of " + names + ")");
}

using Apply = void (*)(Options&, const std::string& value, const std::string& name);

// One table serves parsing and --help. An entry without a name starts a section of the help.
struct OptionDef {
    const char* name;
    const char* arg;  // nullptr for a flag
    const char* help;
    Apply apply;
};

const OptionDef kOptions[] = {
    {nullptr, nullptr, "Waveform (wfSetup, wfSend)", nullptr},
    {"mode", "NAME", "interleaver mode: ultrashort, short, medium or long [short]",
     [](Options& o, const std::string& v, const std::string&) { o.chain.waveform.modointer = v; }},
    {"K", "N", "constraint length of the code, 7 or 9 [7]",
     [](Options& o, const std::string& v, const std::string& n) {
         o.chain.waveform.codLength = number(v, n);
     }},
    {"M", "N", "superframes in the preamble, 1..32 (1 when --nfixa is 1) [1]",
     [](Options& o, const std::string& v, const std::string& n) {
         o.chain.waveform.M = number(v, n);
     }},
    {"ntlc", "N", "TLC blocks at the start of the preamble, 0..255 [0]",
     [](Options& o, const std::string& v, const std::string& n) {
         o.chain.waveform.N_tlc = number(v, n);
     }},
    {"nfixa", "N", "fixed subsection of a superframe in Walsh symbols, 1 or 9 [1]",
     [](Options& o, const std::string& v, const std::string& n) {
         o.chain.waveform.N_fixa = number(v, n);
     }},
    {"nframe", "N", "interleaver blocks sent per run [2; bench: 1]",
     [](Options& o, const std::string& v, const std::string& n) { o.chain.nframe = number(v, n); }},
    {"seed", "N",
     "seed of the data bits, 0..4294967295; for sweep the global seed that every run's "
     "seeds are derived from [1]",
     [](Options& o, const std::string& v, const std::string& n) { o.chain.seed = number(v, n); }},
    {nullptr, nullptr, "Pulse shaping (wfPulseShape, wfMatched)", nullptr},
    {"rolloff", "X", "roll-off of the root-raised-cosine pulse, not 0 [0.35]",
     [](Options& o, const std::string& v, const std::string& n) {
         o.chain.shaping.rolloffFactor = number(v, n);
     }},
    {"pulse-delay", "X", "half the pulse span in symbol periods [6]",
     [](Options& o, const std::string& v, const std::string& n) {
         o.chain.shaping.pulseDelay = number(v, n);
     }},
    {"oversampling", "N", "samples per symbol; bom, moderado and ruim need a multiple of 5 [5]",
     [](Options& o, const std::string& v, const std::string& n) {
         o.chain.shaping.oversamplingFactor = number(v, n);
     }},
    {nullptr, nullptr, "Channel (wfFading)", nullptr},
    {"channel", "NAME",
     "bom, moderado, ruim, muito_ruim (Watterson conditions), awgn (noise only: no fading, "
     "the same noise of 10^(-EsNodB/10) per complex sample) or none (nothing between the "
     "filters) [moderado]",
     [](Options& o, const std::string& v, const std::string& n) {
         o.chain.channel = checkedChannel(v, n);
     }},
    {"esno", "DB", "Es/N0 in dB: noise of 10^(-DB/10) per complex sample [15]",
     [](Options& o, const std::string& v, const std::string& n) { o.chain.EsNodB = number(v, n); }},
    {"channel-seed", "N", "seed of the fading and the noise, 0..4294967295 [2]",
     [](Options& o, const std::string& v, const std::string& n) {
         o.chain.channelSeed = number(v, n);
     }},
    {nullptr, nullptr, "Sweep", nullptr},
    {"esno-list", "A,B,...", "Es/N0 values in dB [the --esno value]",
     [](Options& o, const std::string& v, const std::string& n) {
         o.sweep.esno = parseList(v, n);
     }},
    {"esno-range", "A:B:STEP", "Es/N0 from A to B (included) by STEP dB",
     [](Options& o, const std::string& v, const std::string& n) {
         o.sweep.esno = parseRange(v, n);
     }},
    {"channels", "A,B,...", "channels to sweep, names as for --channel [the --channel value]",
     [](Options& o, const std::string& v, const std::string& n) {
         o.sweep.channels.clear();
         for (const auto& c : split(v, ',')) o.sweep.channels.push_back(checkedChannel(c, n));
     }},
    {"target-errors", "N",
     "a point ends once the errors of --stop-metric on --stop-path reach N (after --min-runs "
     "runs)... [100]",
     [](Options& o, const std::string& v, const std::string& n) {
         o.sweep.targetErrors = whole(v, n, 1);
     }},
    {"max-runs", "N", "...or after N runs of the chain, whichever comes first [1000]",
     [](Options& o, const std::string& v, const std::string& n) {
         o.sweep.maxRuns = whole(v, n, 1);
     }},
    {"min-runs", "N",
     "no point ends on errors before N runs [100 through fading (independent channel draws, "
     "at most --max-runs), 1 for awgn and none]",
     [](Options& o, const std::string& v, const std::string& n) {
         o.sweep.minRuns = whole(v, n, 1);
     }},
    {"max-seconds", "S",
     "a point also ends after S wall seconds (the one limit that depends on the machine) "
     "[none]",
     [](Options& o, const std::string& v, const std::string& n) {
         double x = number(v, n);
         if (!(x > 0) || !std::isfinite(x))
             throw UsageError("--" + n + " needs a positive number of seconds, not '" + v + "'");
         o.sweep.maxSeconds = x;
     }},
    {"stop-metric", "NAME",
     "what --target-errors counts: symbols, coded (de-interleaved bits), hard or soft "
     "(decoded bits) or blocks (interleaver blocks with a soft-decoded bit error) [soft]",
     [](Options& o, const std::string& v, const std::string& n) {
         auto m = parseStopMetric(v);
         if (!m)
             throw UsageError("--" + n + " is symbols, coded, hard, soft or blocks, not '" + v +
                              "'");
         o.sweep.stopMetric = *m;
     }},
    {"stop-path", "PATH",
     "whose errors count for --target-errors: plain, equalized, genie (with --genie) or auto "
     "(plain for awgn and none, equalized through fading) [auto]",
     [](Options& o, const std::string& v, const std::string& n) {
         auto p = parseStopPath(v);
         if (!p)
             throw UsageError("--" + n + " is plain, equalized, genie or auto, not '" + v + "'");
         o.sweep.stopPath = *p;
     }},
    {"stop-below", "RATE",
     "a channel's later Es/N0 points are skipped (rows marked skipped) after the first point "
     "whose stop-metric rate is below RATE or has no error at all [off]",
     [](Options& o, const std::string& v, const std::string& n) {
         double x = number(v, n);
         if (!(x > 0 && x < 1))
             throw UsageError("--" + n + " needs a rate between 0 and 1, not '" + v + "'");
         o.sweep.stopBelow = x;
     }},
    {"first-run", "R",
     "the runs of every point are R .. R + max-runs - 1 (pieces of a campaign for merge) [0]",
     [](Options& o, const std::string& v, const std::string& n) {
         o.sweep.firstRun = whole(v, n, 0);
     }},
    {"genie", nullptr,
     "also run the genie path: the equalizer given the true channel (columns _genie)",
     [](Options& o, const std::string&, const std::string&) { o.sweep.genie = true; }},
    {"replay-of-seed", "S",
     "run: the chain with the seeds of run --run of the sweep point (--channel, --esno) of "
     "sweep seed S",
     [](Options& o, const std::string& v, const std::string& n) { o.replaySeed = number(v, n); }},
    {"run", "R", "the run index that --replay-of-seed replays [0]",
     [](Options& o, const std::string& v, const std::string& n) { o.replayRun = whole(v, n, 0); }},
    {"threads", "N", "threads sharing the runs of a point; results do not depend on it [1]",
     [](Options& o, const std::string& v, const std::string& n) {
         std::size_t t = whole(v, n, 1);
         if (t > 1024) throw UsageError("--" + n + " allows at most 1024 threads");
         o.sweep.threads = static_cast<unsigned>(t);
     }},
    {"csv", "FILE", "write the CSV to FILE [standard output]",
     [](Options& o, const std::string& v, const std::string&) { o.csvPath = v; }},
    {"no-progress", nullptr, "no progress line (it is shown only when stderr is a terminal)",
     [](Options& o, const std::string&, const std::string&) { o.progress = false; }},
    {nullptr, nullptr, "Bench", nullptr},
    {"reps", "N", "repetitions of the chain; the median time of each stage is shown [3]",
     [](Options& o, const std::string& v, const std::string& n) { o.reps = whole(v, n, 1); }},
    {nullptr, nullptr, "Output", nullptr},
    {"json", nullptr,
     "the report as JSON (setup, send, run, bench; sweep and merge: the points, with --csv "
     "also the file)",
     [](Options& o, const std::string&, const std::string&) { o.json = true; }},
    {"help", nullptr, "this text",
     [](Options& o, const std::string&, const std::string&) { o.command = Command::help; }},
    {"version", nullptr, "the program's version",
     [](Options& o, const std::string&, const std::string&) { o.command = Command::version; }},
};

const OptionDef* findOption(std::string_view name) {
    for (const auto& d : kOptions)
        if (d.name && name == d.name) return &d;
    return nullptr;
}

struct CommandDef {
    const char* name;
    Command command;
    const char* help;
};

const CommandDef kCommands[] = {
    {"setup", Command::setup,
     "summary of the waveform record: sizes, code, preamble layout, first scrambler values"},
    {"send", Command::send, "setup and sender: the transmitted stream's layout and stage sizes"},
    {"run", Command::run,
     "(default) one run of every block, plain and equalized receive paths, hard and soft "
     "decoding: sizes, frame start, error rates and the time of every stage"},
    {"sweep", Command::sweep,
     "error rates over Es/N0 values and channels, written as CSV with 95 % intervals; run r "
     "of point (channel, Es/N0) has seeds mixed from --seed, the channel name, the Es/N0 value "
     "and r, so a point gives the same counts alone, in any list, with any --threads or MPI "
     "ranks (mpirun -np N wfchain sweep ...), and wfchain run --replay-of-seed replays a run"},
    {"merge", Command::merge,
     "merge A.csv B.csv ...: joins sweep files of the same settings: different points side by "
     "side, one point's counts added from disjoint run ranges (--first-run); to --csv FILE"},
    {"bench", Command::bench,
     "times every stage and the whole chain [long mode, --nframe 1, --oversampling 5] and "
     "compares the chain's time with the air time it simulates"},
    {"help", Command::help, "this text"},
};

bool needsQuotes(const std::string& a) {
    if (a.empty()) return true;
    for (char c : a)
        if (!(std::isalnum(static_cast<unsigned char>(c)) ||
              std::string_view("-_=.,:/+").find(c) != std::string_view::npos))
            return true;
    return false;
}

std::string quoted(const std::string& a) {
    if (!needsQuotes(a)) return a;
    std::string q = "'";
    for (char c : a) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// `left` padded to `indent` columns, then `help` wrapped at 100 columns.
std::string wrapped(std::string left, const std::string& help, std::size_t indent) {
    if (left.size() + 1 < indent)
        left.append(indent - left.size(), ' ');
    else
        left += "\n" + std::string(indent, ' ');
    std::size_t col = indent;
    bool first = true;
    std::size_t at = 0;
    while (at < help.size()) {
        std::size_t end = help.find(' ', at);
        if (end == std::string::npos) end = help.size();
        std::string word = help.substr(at, end - at);
        if (!first && col + 1 + word.size() > 100) {
            left += "\n" + std::string(indent, ' ');
            col = indent;
            first = true;
        }
        if (!first) {
            left += ' ';
            ++col;
        }
        left += word;
        col += word.size();
        first = false;
        at = end + 1;
    }
    return left + "\n";
}

}  // namespace

std::vector<double> parseList(const std::string& text, const std::string& option) {
    std::vector<double> out;
    for (const auto& part : split(text, ',')) out.push_back(number(part, option));
    return out;
}

std::vector<double> parseRange(const std::string& text, const std::string& option) {
    auto parts = split(text, ':');
    if (parts.size() != 3)
        throw UsageError("--" + option + " is FIRST:LAST:STEP, not '" + text + "'");
    double first = number(parts[0], option), last = number(parts[1], option),
           step = number(parts[2], option);
    if (!std::isfinite(first) || !std::isfinite(last) || !std::isfinite(step) || step == 0 ||
        (last - first) / step < 0)
        throw UsageError("--" + option + ": the STEP must be non-zero and lead from FIRST to LAST");
    double count = std::floor((last - first) / step + 1e-9);
    if (count >= 10000) throw UsageError("--" + option + " gives more than 10000 values");
    std::vector<double> out;
    for (int k = 0; k <= static_cast<int>(count); ++k) out.push_back(first + k * step);
    return out;
}

Options parseOptions(int argc, const char* const* argv) {
    Options o;
    for (int i = 0; i < argc; ++i) {
        if (i) o.commandLine += ' ';
        o.commandLine += quoted(argv[i]);
    }
    bool haveCommand = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-h") a = "--help";
        if (a.rfind("--", 0) != 0) {
            if (haveCommand && o.command == Command::merge) {
                o.files.push_back(a);
                continue;
            }
            if (haveCommand) throw UsageError("unexpected argument '" + a + "'");
            const CommandDef* found = nullptr;
            for (const auto& c : kCommands)
                if (a == c.name) found = &c;
            if (!found) throw UsageError("unknown command '" + a + "'");
            // --help or --version given before the command keep their meaning.
            if (o.command != Command::help && o.command != Command::version)
                o.command = found->command;
            haveCommand = true;
            continue;
        }
        std::string name = a.substr(2), value;
        bool inlineValue = false;
        if (auto eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            inlineValue = true;
        }
        const OptionDef* d = findOption(name);
        if (!d) throw UsageError("unknown option '--" + name + "'");
        if (d->arg && !inlineValue) {
            if (i + 1 >= argc) throw UsageError("--" + name + " needs a value (" + d->arg + ")");
            value = argv[++i];
        } else if (!d->arg && inlineValue) {
            throw UsageError("--" + name + " takes no value");
        }
        Command before = o.command;
        d->apply(o, value, name);
        // A command word after --help must not undo it; keep the first of help and version.
        if (before == Command::help || before == Command::version) o.command = before;
        o.given.insert(name);
    }
    return o;
}

std::string usageText() {
    std::string t =
        "Usage: wfchain [COMMAND] [OPTIONS]\n"
        "Baseband simulation of the waveform-6 HF serial-tone chain on the embedded host.\n\n"
        "Commands:\n";
    for (const auto& c : kCommands) t += wrapped("  " + std::string(c.name), c.help, 10);
    for (const auto& d : kOptions) {
        if (!d.name) {
            t += "\n" + std::string(d.help) + ":\n";
            continue;
        }
        std::string left = "  --";
        left += d.name;
        if (d.arg) {
            left += ' ';
            left += d.arg;
        }
        t += wrapped(left, d.help, 26);
    }
    t += "\nValues are checked by the blocks themselves: a refused setting prints\n"
         "\"wfchain: <identifier>: <message>\" (the authors' messages carry no identifier and "
         "print as\n\"wfchain: <message>\") and exits with 1; a malformed command line exits "
         "with 2.\n"
         "\nError rates: decided symbols against the symbol numbers sent, de-interleaved bits "
         "against\nthe coded bits sent, decoded bits (hard and soft decisions) against the data "
         "bits sent,\neach on the plain and on the equalized receive path.\n";
    return t;
}

}  // namespace wfcli
