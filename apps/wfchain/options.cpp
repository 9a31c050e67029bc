/*
 * Turns the command line into an Options value and writes the help texts, both from one table of
 * options. Parsing first lets CLI11 collect every option as plain text and every other argument as
 * a word, then settles the command from the words, and last walks the table to refuse what does
 * not fit and to apply what does. An option's place in the table is also its place in the arrays
 * that hold the collected texts and flag counts. The help walks the same table, filtered by
 * command bits, so an entry added there is parsed, checked and described together. Refusals are
 * thrown as UsageError.
 */
#include "options.hpp"

#include <CLI/CLI.hpp>
#include <cctype>
#include <charconv>
#include <cmath>
#include <string_view>

#include "conditions.hpp"

namespace wfcli {

namespace {

// ---- values -------------------------------------------------------------------------------

// The largest whole number a double holds exactly: counts above it are not counts any more.
constexpr double kExactWhole = 9007199254740992.0;
// The largest 32-bit unsigned value, 2^32 - 1. It is a double because whole() compares in doubles.
constexpr double kSeedMax = 4294967295.0;

// For messages only; it escapes nothing. Text that must survive a shell goes through quoted().
std::string quoteValue(const std::string& text) {
    return "'" + text + "'";
}

// The whole text must be the number: "5dB" stops before its end and is refused, as are an empty
// text and a value outside a double's range. from_chars ignores the locale and takes no leading
// space or plus sign. It does read "inf" and "nan", so a caller that needs a finite value has to
// check for that itself.
double number(const std::string& text, const std::string& option) {
    double x = 0;
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, x);
    if (text.empty() || ec != std::errc() || p != end)
        throw UsageError("--" + option + " needs a number, not " + quoteValue(text));
    return x;
}

// A whole number from `least` to `most`, written as digits or as a number ("1e3").
double whole(const std::string& text, const std::string& option, double least,
             double most = kExactWhole) {
    double x = 0;
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, x);
    const bool parsed =
        !text.empty() && p == end && (ec == std::errc() || ec == std::errc::result_out_of_range);
    // The range test is written as a negation so that NaN, for which every comparison is false, is
    // refused. Infinity fails against `most`, and 2.5 differs from its floor. "1e3" passes as
    // 1000.
    if (!parsed || !(x >= least && x <= most) || std::floor(x) != x) {
        char range[96];
        std::snprintf(range, sizeof range, "%.0f to %.0f", least, most);
        throw UsageError("--" + option + " needs a whole number from " + range + ", not " +
                         quoteValue(text));
    }
    return x;
}

// The upper limit is the default of whole(), 2^53, so the value is exact as a double and fits a
// 64-bit size_t.
std::size_t count(const std::string& text, const std::string& option, double least) {
    return static_cast<std::size_t>(whole(text, option, least));
}

// Es/N0: a number or +inf (no noise); NaN and -inf make no noise power.
double esno(const std::string& text, const std::string& option) {
    // number() has already turned "inf" into an infinity, which passes here: its noise power
    // 10^(-inf/10) is 0. Minus infinity would make that power infinite.
    double x = number(text, option);
    if (std::isnan(x) || x == -INFINITY)
        throw UsageError("--" + option + " needs a number of dB or inf (no noise), not " +
                         quoteValue(text));
    return x;
}

// Empty parts are kept, so "a,,b" gives three parts and an empty text gives one empty part.
// Callers thereby get to see, and can refuse, a stray separator.
std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    std::size_t at = 0;
    for (;;) {
        std::size_t next = text.find(sep, at);
        // For the last part `next` is npos, and the huge length that results makes substr take all
        // that is left.
        parts.push_back(text.substr(at, next - at));
        if (next == std::string::npos) return parts;
        at = next + 1;
    }
}

// ---- the table ----------------------------------------------------------------------------

// The commands an option applies to, as bits.
enum : unsigned {
    // Each bit is the command's enum value used as a shift, so the values must stay below the
    // width of an unsigned.
    kSetup = 1u << static_cast<unsigned>(Command::setup),
    kSend = 1u << static_cast<unsigned>(Command::send),
    kRun = 1u << static_cast<unsigned>(Command::run),
    kSweep = 1u << static_cast<unsigned>(Command::sweep),
    kBench = 1u << static_cast<unsigned>(Command::bench),
    kMerge = 1u << static_cast<unsigned>(Command::merge),
    // Merge and plot are left out. The general help filters with this mask, so an option that only
    // plot takes appears only in plot's own help.
    kAll = kSetup | kSend | kRun | kSweep | kBench,
    kPlot = 1u << static_cast<unsigned>(Command::plot),
};

// The same bit as the constants above, for a command known only at run time.
unsigned bit(Command c) {
    return 1u << static_cast<unsigned>(c);
}

using Apply = void (*)(Options&, const std::string& value, const std::string& name);
using Note = std::string (*)();

// One entry per option: the parser, --help, each command's help and the refusal of an option
// the command does not take are all made from it. An entry without a name starts a section
// of the help; its `note`, when set, is printed after the section's options.
struct OptionDef {
    // Names are compared without the dashes. A null here marks a section title, and each walk over
    // the table has to test for it before it uses the name.
    const char* name;      // long name without the dashes
    // Null or not also decides how the option is registered with CLI11: as a flag that is counted,
    // or as an option that takes one text.
    const char* value;     // what the value is, nullptr for a flag
    const char* help;      // for a section: its title
    // Text for the help only. Nothing applies it: an option that is not given leaves its field in
    // Options as it was, so a default changed there must be changed here too.
    const char* fallback;  // the default shown in brackets, nullptr for none
    unsigned commands;     // the commands that take it
    // Checks the value, throws UsageError if it does not fit, and stores it. A flag's entry gets
    // an empty value; `name` is there for the message.
    Apply apply;
    // Naming the other option on one side is enough, because the check runs for each option given.
    // The three Es/N0 options form a ring, esno to esno-list to esno-range and back to esno, which
    // covers all three pairs.
    const char* excludes = nullptr;  // an option it cannot be given with
    Note note = nullptr;
};

// Declared ahead of the table, which stores its address; its body needs the alias table further
// down.
std::string conditionNote();

// Entries belong to the section title above them, and their order is the order of the help. It is
// also the order in which given options are checked and applied, whatever their order on the
// command line. The waveform entries check at most that the text is a number; entries with a
// stated range here refuse values outside it themselves.
const OptionDef kOptions[] = {
    {nullptr, nullptr, "Waveform (wfSetup, wfSend)", nullptr, kAll, nullptr},
    {"mode", "NAME", "interleaver mode: ultrashort, short, medium or long", "short", kAll,
     [](Options& o, const std::string& v, const std::string&) { o.chain.waveform.modointer = v; }},
    {"K", "N", "constraint length of the code, 7 or 9", "7", kAll,
     [](Options& o, const std::string& v, const std::string& n) {
         o.chain.waveform.codLength = number(v, n);
     }},
    {"M", "N", "superframes in the preamble, 1..32 (1 when --nfixa is 1)", "1", kAll,
     [](Options& o, const std::string& v, const std::string& n) {
         o.chain.waveform.M = number(v, n);
     }},
    {"ntlc", "N", "TLC blocks at the start of the preamble, 0..255", "0", kAll,
     [](Options& o, const std::string& v, const std::string& n) {
         o.chain.waveform.N_tlc = number(v, n);
     }},
    {"nfixa", "N", "fixed subsection of a superframe in Walsh symbols, 1 or 9", "1", kAll,
     [](Options& o, const std::string& v, const std::string& n) {
         o.chain.waveform.N_fixa = number(v, n);
     }},
    {"nframe", "N", "interleaver blocks sent per run", "2; bench: 1",
     kSend | kRun | kSweep | kBench,
     [](Options& o, const std::string& v, const std::string& n) {
         o.chain.nframe = whole(v, n, 0);
     }},
    {"seed", "N",
     "seed of the data bits, 0..4294967295; for sweep the seed that every run's seeds are "
     "mixed from, with the channel name, the Es/N0 value and the run index",
     "1", kSend | kRun | kSweep | kBench,
     [](Options& o, const std::string& v, const std::string& n) {
         o.chain.seed = whole(v, n, 0, kSeedMax);
     }},
    {nullptr, nullptr, "Pulse shaping (wfPulseShape, wfMatched)", nullptr, kAll, nullptr},
    {"rolloff", "X", "roll-off of the root-raised-cosine pulse, above 0 and at most 1", "0.35",
     kRun | kSweep | kBench,
     [](Options& o, const std::string& v, const std::string& n) {
         double x = number(v, n);
         if (!(x > 0 && x <= 1))
             throw UsageError("--" + n + " needs a number above 0 and at most 1, not " +
                              quoteValue(v));
         o.chain.shaping.rolloffFactor = x;
     }},
    {"pulse-delay", "X", "half the pulse span in symbol periods", "6", kRun | kSweep | kBench,
     [](Options& o, const std::string& v, const std::string& n) {
         double x = number(v, n);
         if (!(x >= 0 && std::isfinite(x)))
             throw UsageError("--" + n + " needs a number of at least 0, not " + quoteValue(v));
         o.chain.shaping.pulseDelay = x;
     }},
    {"oversampling", "N", "samples per symbol; bom, moderado and ruim need a multiple of 5", "5",
     kRun | kSweep | kBench,
     [](Options& o, const std::string& v, const std::string& n) {
         o.chain.shaping.oversamplingFactor = whole(v, n, 1);
     }},
    {nullptr, nullptr, "Channel (wfFading)", nullptr, kAll, nullptr, nullptr, conditionNote},
    {"channel", "NAME",
     "bom, moderado, ruim, muito_ruim (Watterson conditions, or their English names below), "
     "awgn (noise only: no fading, the same noise of 10^(-EsNodB/10) per complex sample) or "
     "none (nothing between the filters)",
     "moderado", kRun | kSweep | kBench,
     [](Options& o, const std::string& v, const std::string& n) {
         o.chain.channel = channelName(v, n);
     },
     "channels"},
    {"esno", "DB", "Es/N0 in dB: noise of 10^(-DB/10) per complex sample; inf for none", "15",
     kRun | kSweep | kBench,
     [](Options& o, const std::string& v, const std::string& n) { o.chain.EsNodB = esno(v, n); },
     "esno-list"},
    {"fading", "NAME",
     "fading generator: sinusoids (wfFading's 20 sinusoids) or gaussian (filtered Gaussian "
     "noise with the Gaussian Doppler spectrum: a Gaussian process within every run, for long "
     "runs)",
     "sinusoids", kRun | kSweep | kBench,
     [](Options& o, const std::string& v, const std::string& n) {
         if (v != "sinusoids" && v != "gaussian")
             throw UsageError("--" + n + " needs sinusoids or gaussian, not " + quoteValue(v));
         o.chain.fading = v;
     }},
    {"channel-seed", "N", "seed of the fading and the noise, 0..4294967295", "2", kRun | kBench,
     [](Options& o, const std::string& v, const std::string& n) {
         o.chain.channelSeed = whole(v, n, 0, kSeedMax);
     }},
    {nullptr, nullptr, "Receiver", nullptr, kRun | kSweep | kBench, nullptr},
    {"aided", "on|soft|off",
     "decoder-aided re-equalization on the equalized path: the soft-decoded bits re-encoded, and "
     "the frames whose decisions disagree with them beyond the noise equalized again with "
     "priors from the code (up to three rounds): on, the decoded bits re-encoded; soft, the "
     "code bits' a-posteriori ratios (a max-log a-posteriori decoder, slower); off, none",
     "on", kRun | kSweep | kBench,
     [](Options& o, const std::string& v, const std::string& n) {
         if (v != "on" && v != "soft" && v != "off")
             throw UsageError("--" + n + " needs on, soft or off, not " + quoteValue(v));
         o.chain.aided = v;
     }},
    {nullptr, nullptr, "Sweep", nullptr, kAll, nullptr},
    {"esno-list", "A,B,...", "Es/N0 values in dB", "the --esno value", kSweep,
     [](Options& o, const std::string& v, const std::string& n) { o.sweep.esno = parseList(v, n); },
     "esno-range"},
    {"esno-range", "A:B:STEP", "Es/N0 from A to B (included) by STEP dB", nullptr, kSweep,
     [](Options& o, const std::string& v, const std::string& n) {
         o.sweep.esno = parseRange(v, n);
     },
     "esno"},
    {"channels", "A,B,...", "channels to sweep (plot: to draw), names as for --channel",
     "the --channel value; plot: every channel of the file", kSweep | kPlot,
     [](Options& o, const std::string& v, const std::string& n) {
         o.sweep.channels.clear();
         for (const auto& c : split(v, ',')) o.sweep.channels.push_back(channelName(c, n));
     }},
    {"target-errors", "N",
     "a point ends once the errors of --stop-metric on --stop-path reach N (after --min-runs "
     "runs)...",
     "100", kSweep,
     [](Options& o, const std::string& v, const std::string& n) {
         o.sweep.targetErrors = count(v, n, 1);
     }},
    {"max-runs", "N", "...or after N runs of the chain, whichever comes first", "1000", kSweep,
     [](Options& o, const std::string& v, const std::string& n) {
         o.sweep.maxRuns = count(v, n, 1);
     }},
    {"min-runs", "N", "no point ends on its error target before N runs",
     "100 through fading (independent channel draws; at most --max-runs), 1 for awgn and none",
     kSweep,
     [](Options& o, const std::string& v, const std::string& n) {
         o.sweep.minRuns = count(v, n, 1);
     }},
    {"max-seconds", "S",
     "a point also ends after S wall seconds: the one limit whose rows depend on the machine",
     "none", kSweep,
     [](Options& o, const std::string& v, const std::string& n) {
         double x = number(v, n);
         if (!(x > 0) || !std::isfinite(x))
             throw UsageError("--" + n + " needs a positive number of seconds, not " +
                              quoteValue(v));
         o.sweep.maxSeconds = x;
     }},
    {"stop-metric", "NAME",
     "what --target-errors counts: symbols, coded (de-interleaved bits), hard or soft (decoded "
     "bits) or blocks (interleaver blocks with a soft-decoded bit error)",
     "soft", kSweep,
     [](Options& o, const std::string& v, const std::string& n) {
         auto m = parseStopMetric(v);
         if (!m)
             throw UsageError("--" + n + " is symbols, coded, hard, soft or blocks, not " +
                              quoteValue(v));
         o.sweep.stopMetric = *m;
     }},
    {"stop-path", "PATH",
     "whose errors count for --target-errors: plain, equalized, genie or genie_symbol (with "
     "--genie), untracked (with --untracked) or auto (plain for awgn and none, equalized "
     "through fading)",
     "auto", kSweep,
     [](Options& o, const std::string& v, const std::string& n) {
         auto p = parseStopPath(v);
         if (!p)
             throw UsageError("--" + n +
                              " is plain, equalized, genie, genie_symbol, untracked or auto, "
                              "not " +
                              quoteValue(v));
         o.sweep.stopPath = *p;
     }},
    {"stop-below", "RATE",
     "after the first point of a channel whose stop-metric rate is below RATE (or has no "
     "error at all), its later Es/N0 points are skipped (rows marked skipped)",
     "off", kSweep,
     [](Options& o, const std::string& v, const std::string& n) {
         double x = number(v, n);
         if (!(x > 0 && x < 1))
             throw UsageError("--" + n + " needs a rate between 0 and 1, not " + quoteValue(v));
         o.sweep.stopBelow = x;
     }},
    {"first-run", "R",
     "the runs of every point are R .. R + max-runs - 1: pieces of a campaign for merge", "0",
     kSweep,
     [](Options& o, const std::string& v, const std::string& n) {
         o.sweep.firstRun = static_cast<std::uint64_t>(whole(v, n, 0));
     }},
    {"genie", nullptr,
     "also run the two genie paths: the same equalizer given the true channel at every probe "
     "(columns _genie) and at every symbol (columns _genie_symbol)",
     nullptr, kSweep,
     [](Options& o, const std::string&, const std::string&) { o.sweep.genie = true; }},
    {"untracked", nullptr,
     "also run the equalizer without tap tracking, for comparison (columns _eq_untracked)", nullptr,
     kSweep, [](Options& o, const std::string&, const std::string&) { o.sweep.untracked = true; }},
    {"replay-of-seed", "S",
     "run: the chain with the seeds of run --run of the sweep point (--channel, --esno) of "
     "sweep seed S",
     nullptr, kRun,
     [](Options& o, const std::string& v, const std::string& n) {
         o.replaySeed = whole(v, n, 0, kSeedMax);
     },
     "channel-seed"},
    {"run", "R", "the run index that --replay-of-seed replays", "0", kRun,
     [](Options& o, const std::string& v, const std::string& n) {
         o.replayRun = static_cast<std::uint64_t>(whole(v, n, 0));
     }},
    {"threads", "N", "threads sharing the runs of a point; results do not depend on it", "1",
     kSweep,
     [](Options& o, const std::string& v, const std::string& n) {
         o.sweep.threads = static_cast<unsigned>(whole(v, n, 1, 1024));
     }},
    {"csv", "FILE", "write the CSV to FILE", "standard output", kSweep | kMerge,
     [](Options& o, const std::string& v, const std::string& n) {
         if (v.empty()) throw UsageError("--" + n + " needs a file name");
         o.csvPath = v;
     }},
    {"no-progress", nullptr, "no progress line (it is shown only when stderr is a terminal)",
     nullptr, kSweep,
     [](Options& o, const std::string&, const std::string&) { o.progress = false; }},
    {nullptr, nullptr, "Plot", nullptr, kPlot, nullptr, nullptr, plotNote},
    {"output", "FILE", "the picture: FILE.png or FILE.svg (replaced only once it is whole)",
     nullptr, kPlot,
     [](Options& o, const std::string& v,
        const std::string& n) { o.plot.output = plotOutput(v, n); }},
    {"x", "AXIS", "the x axis: esno (Es/N0) or ebno (Eb/N0)", "esno", kPlot,
     [](Options& o, const std::string& v, const std::string& n) { o.plot.x = plotAxis(v, n); }},
    {"metrics", "A,B,...", "rates to draw: ser, coded, hard, soft, bler (soft), bler-hard",
     "ser,soft", kPlot,
     [](Options& o, const std::string& v,
        const std::string& n) { o.plot.metrics = plotMetrics(v, n); }},
    {"paths", "A,B,...", "receive paths to draw: plain, eq, genie, genie_symbol, eq_untracked",
     "eq", kPlot,
     [](Options& o, const std::string& v,
        const std::string& n) { o.plot.paths = plotPaths(v, n); }},
    {"title", "TEXT", "the title", "the file name", kPlot,
     [](Options& o, const std::string& v, const std::string&) { o.plot.title = v; }},
    {nullptr, nullptr, "Bench", nullptr, kAll, nullptr},
    {"reps", "N", "repetitions of the chain; the median time of each stage is shown", "3", kBench,
     [](Options& o, const std::string& v, const std::string& n) { o.reps = count(v, n, 1); }},
    {nullptr, nullptr, "Output", nullptr, kAll, nullptr},
    {"json", nullptr,
     "the report as JSON (setup, send, run, bench; sweep and merge: the points, on standard "
     "output, beside the --csv file if one is given)",
     nullptr, kSetup | kSend | kRun | kBench | kSweep | kMerge,
     [](Options& o, const std::string&, const std::string&) { o.json = true; }},
    {"help", nullptr, "this text (after a command: that command's options)", nullptr, kAll | kPlot,
     [](Options&, const std::string&, const std::string&) {}},
    {"version", nullptr, "the program's version", nullptr, kAll | kPlot,
     [](Options&, const std::string&, const std::string&) {}},
};

// The result points into kOptions, so subtracting the table's start gives the index that
// parseOptions uses for its parallel arrays. Section titles are passed over before the comparison,
// since a null name cannot be compared. An unknown name gives null.
const OptionDef* findOption(std::string_view name) {
    for (const auto& d : kOptions)
        if (d.name && name == d.name) return &d;
    return nullptr;
}

// One command word, with the value it selects and the text the help prints for it.
struct CommandDef {
    const char* name;
    Command command;
    const char* help;
};

// The order here is the order in the general help and in the list of commands that take an option.
// The version has no entry, because it is asked for by a flag and not by a word.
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
     "ranks (mpirun -np N wfchain sweep ...), and `wfchain run --replay-of-seed S --channel C "
     "--esno E --run R` replays one run"},
    {"merge", Command::merge,
     "merge A.csv B.csv ...: joins sweep files of the same settings: different points side by "
     "side, one point's counts added up from disjoint run ranges (--first-run)"},
    {"bench", Command::bench,
     "times every stage and the whole chain [long mode, --nframe 1, --oversampling 5] and "
     "compares the chain's time with the air time it simulates"},
    {"plot", Command::plot,
     "the error rates of a sweep CSV drawn with gnuplot into a PNG or SVG picture "
     "(`plot FILE.csv --output FILE.png`): log scale against Es/N0, confidence bars, the QPSK "
     "theory for awgn"},
    {"help", Command::help, "this text; `help COMMAND`: that command's options"},
};

// Only the exact word matches, with no abbreviations; null for anything else.
const CommandDef* findCommand(std::string_view name) {
    for (const auto& c : kCommands)
        if (name == c.name) return &c;
    return nullptr;
}

// The English names of the Watterson conditions, for the command line only.
struct Alias {
    const char* english;
    const char* name;
};
// Pairs of the English word and the name used in the rest of the program. The help prints both,
// and the message for an unknown channel lists the English words after the program's own names.
constexpr Alias kAliases[] = {
    {"good", "bom"}, {"moderate", "moderado"}, {"poor", "ruim"}, {"very_poor", "muito_ruim"}};

std::string conditionNote() {
    std::string t = "  Watterson conditions: Doppler spread and delay of path 2\n";
    // The figures are asked for by condition name when the help is printed, so the table in the
    // help follows whatever conditionFigures returns. Delays are in seconds and shown in
    // milliseconds: 0.002 is printed as 2 ms.
    for (const auto& a : kAliases) {
        const ConditionFigures f = conditionFigures(a.name);
        char line[128];
        std::snprintf(line, sizeof line, "    %-12s%-12s%g Hz, %g ms\n", a.name, a.english,
                      f.dopplerSpreadHz, f.pathDelaySeconds * 1e3);
        t += line;
    }
    return t;
}

// ---- help ---------------------------------------------------------------------------------

bool needsQuotes(const std::string& a) {
    // An empty argument would vanish from the recorded command line if it were not quoted.
    if (a.empty()) return true;
    for (char c : a)
        if (!(std::isalnum(static_cast<unsigned char>(c)) ||
              std::string_view("-_=.,:/+").find(c) != std::string_view::npos))
            return true;
    return false;
}

// Makes an argument that a POSIX shell reads back as one word with the same text. Nothing can be
// escaped inside single quotes, so a quote in the text closes them, adds an escaped quote and
// opens them again: it's becomes 'it'\''s'.
std::string quoted(const std::string& a) {
    if (!needsQuotes(a)) return a;
    std::string q = "'";
    for (char c : a) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// `left` padded to `indent` columns, then `help` wrapped at 100 columns.
std::string wrapped(std::string left, const std::string& help, std::size_t indent) {
    // Padding is used only if at least two spaces fit between the two columns. With an indent of
    // 26, a left part of 24 characters is padded and one of 25 puts the help on a line of its own.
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
        // The 1 is the space before the word. A word that would end in column 100 stays on the
        // line; one that would end in 101 moves to the next. The first word of a line is never
        // moved, so a very long word cannot cause an endless run of empty lines.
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

// The options taken by the commands in `mask`, by section.
std::string optionsText(unsigned mask) {
    // The title is held back in `section` until an option of the section matches the mask, so a
    // section with nothing to show leaves no trace.
    std::string t, section;
    Note note = nullptr;
    bool any = false;
    auto endSection = [&] {
        // The note follows the same rule as the title: it is called only if an option of its
        // section was printed.
        if (any && note) t += note();
    };
    for (const auto& d : kOptions) {
        if (!d.name) {
            // A new title closes the section before it, so this must come before `note` and `any`
            // are overwritten.
            endSection();
            section = "\n" + std::string(d.help) + ":\n";
            note = d.note;
            any = false;
            continue;
        }
        // One shared command bit is enough. --csv, which sweep and merge take, therefore appears
        // in the help of both and in the general help.
        if (!(d.commands & mask)) continue;
        if (!any) t += section;
        any = true;
        std::string left = "  --";
        left += d.name;
        if (d.value) {
            left += ' ';
            left += d.value;
        }
        // The default goes into the text before wrapping, so that it wraps with the rest.
        std::string help = d.help;
        if (d.fallback) help += " [" + std::string(d.fallback) + "]";
        t += wrapped(left, help, 26);
    }
    // The last section has no title after it to close it.
    endSection();
    return t;
}

// The line breaks are set by hand, since this text does not go through wrapped(). A change to the
// wording needs them set anew.
const char* const kClosing =
    "\nEverything is checked before anything runs. A malformed or out-of-range command line "
    "exits\nwith 2. A setting the blocks refuse prints \"wfchain: <identifier>: <message>\" "
    "(the authors'\nmessages carry no identifier and print as \"wfchain: <message>\") and "
    "exits with 1, as does\nan output that cannot be written.\n";

// Printed in the general help and for run and sweep.
const char* const kRates =
    "\nError rates: decided symbols against the symbol numbers sent, de-interleaved bits "
    "against\nthe coded bits sent, decoded bits (hard and soft decisions) against the data "
    "bits sent,\neach on the plain and on the equalized receive path.\n";

// ---- parsing ------------------------------------------------------------------------------

std::string commandsTaking(const OptionDef& d) {
    // The names come in the order of kCommands, separated by commas: for --csv, "sweep, merge".
    std::string names;
    for (const auto& c : kCommands) {
        if (!(d.commands & bit(c.command))) continue;
        if (!names.empty()) names += ", ";
        names += c.name;
    }
    return names;
}

// CLI11's messages, in the words of this program's other messages.
std::string usageMessage(const CLI::ParseError& e) {
    // The matching below relies on the wording of CLI11's messages. Where that wording differs,
    // the message is passed on as CLI11 wrote it, so the user still gets an error.
    std::string what = e.what();
    const std::string missing = " required ";
    // A missing value reads like "--K: 1 required TEXT missing". The part before the colon is the
    // option, its dashes are cut off to find the table entry, and the result is "--K needs a value
    // (N)".
    if (auto at = what.find(missing); at != std::string::npos && what.ends_with(" missing")) {
        std::string name = what.substr(0, what.find(':'));
        const OptionDef* d = findOption(name.substr(2));
        return name + " needs a value" + (d && d->value ? " (" + std::string(d->value) + ")" : "");
    }
    const std::string extra = "The following argument was not expected: ";
    const std::string extras = "The following arguments were not expected: ";
    // CLI11 has one wording for a single argument and one for several. If there are several, only
    // the first is named, and a leading dash decides whether it is called an option or an
    // argument.
    for (const auto& prefix : {extra, extras})
        if (what.rfind(prefix, 0) == 0) {
            std::string arg = what.substr(prefix.size());
            if (auto sp = arg.find(' '); sp != std::string::npos) arg.resize(sp);
            if (arg.rfind("-", 0) == 0) return "unknown option " + quoteValue(arg);
            return "unexpected argument " + quoteValue(arg);
        }
    return what;
}

}  // namespace

// The text as it was typed, not the value it was turned into. An option that was not given and a
// flag that was both return an empty string; `given` tells them apart.
std::string Options::valueOf(const std::string& name) const {
    for (const auto& [n, v] : values)
        if (n == name) return v;
    return "";
}

// The version has no entry in the table, so it is what remains after the loop.
const char* commandName(Command command) {
    for (const auto& c : kCommands)
        if (c.command == command) return c.name;
    return "version";
}

// English names are translated first, so "poor" and "ruim" are the same channel from here on. That
// matters beyond display: the seeds of a sweep are mixed from the channel name, and both spellings
// must give the same runs. `option` only serves the message.
std::string channelName(const std::string& name, const std::string& option) {
    for (const auto& a : kAliases)
        if (name == a.english) return a.name;
    if (channelKind(name)) return name;
    std::string names;
    for (const auto& c : kChannels) {
        if (!names.empty()) names += ", ";
        names += c.name;
    }
    for (const auto& a : kAliases) names += std::string(", ") + a.english;
    throw UsageError("--" + option + ": unknown channel " + quoteValue(name) + " (one of " + names +
                     ")");
}

// Order and repeats are kept as typed, and "inf" is allowed as a value. An empty part, as in
// "5,,10", is refused because it is not a number.
std::vector<double> parseList(const std::string& text, const std::string& option) {
    std::vector<double> out;
    for (const auto& part : split(text, ',')) out.push_back(esno(part, option));
    return out;
}

// The step may be negative: "10:0:-5" gives 10, 5 and 0. If the last value is not on the grid the
// list stops before it, so "0:1:0.3" ends at 0.9. Equal ends give one value.
std::vector<double> parseRange(const std::string& text, const std::string& option) {
    auto parts = split(text, ':');
    if (parts.size() != 3)
        throw UsageError("--" + option + " is FIRST:LAST:STEP, not " + quoteValue(text));
    double first = number(parts[0], option), last = number(parts[1], option),
           step = number(parts[2], option);
    // number() lets infinities and NaN through, so they are refused here. The zero test comes
    // before the division that needs it, and a negative quotient means that the step leads away
    // from the last value.
    if (!std::isfinite(first) || !std::isfinite(last) || !std::isfinite(step) || step == 0 ||
        (last - first) / step < 0)
        throw UsageError("--" + option + ": the STEP must be non-zero and lead from FIRST to LAST");
    // `n` is the index of the last value. The small term makes up for rounding: for "0:0.3:0.1"
    // the quotient is just below 3, and without the term the end value would be lost.
    double n = std::floor((last - first) / step + 1e-9);
    // Since counting starts at 0, an `n` of 9999 already gives 10000 values. The test is made on
    // the double, before the cast below, which would be undefined for a quotient too large for an
    // int.
    if (n >= 10000) throw UsageError("--" + option + " gives more than 10000 values");
    std::vector<double> out;
    // Each value is computed from its index and not from the value before it, so rounding errors
    // do not add up along the list.
    for (int k = 0; k <= static_cast<int>(n); ++k) out.push_back(first + k * step);
    return out;
}

// Returns Options that are ready to use or throws UsageError; it prints nothing. The command must
// be known before the options are checked, since the command decides which of them apply.
Options parseOptions(int argc, const char* const* argv) {
    Options o;
    for (int i = 0; i < argc; ++i) {
        // The program's name is part of the recorded line, and each argument is quoted for the
        // shell, so the line can be pasted and run again.
        if (i) o.commandLine += ' ';
        o.commandLine += quoted(argv[i]);
    }

    // A flag takes no value, not even one CLI11 would read as true ("--json=true").
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        // After a bare "--" the arguments are words even if they start with dashes, so they are
        // not looked at.
        if (a == "--") break;
        const std::size_t eq = a.find('=');
        if (!a.starts_with("--") || eq == std::string_view::npos) continue;
        // In "--json=true" the name lies between the dashes and the equals sign. An unknown name
        // is left for CLI11 to report.
        const OptionDef* d = findOption(a.substr(2, eq - 2));
        if (d && !d->value) throw UsageError("--" + std::string(d->name) + " takes no value");
    }

    // Every option is taken as text here, each occurrence kept, and checked below.
    CLI::App app;
    // Without arguments this removes the help flag that CLI11 adds on its own, which would clash
    // with the table's -h and --help.
    app.set_help_flag();
    // Both vectors have their full size from the start, since CLI11 keeps references to their
    // elements until it has parsed. The places that belong to section titles stay empty.
    std::vector<std::vector<std::string>> texts(std::size(kOptions));
    std::vector<int> flags(std::size(kOptions), 0);
    for (std::size_t i = 0; i < std::size(kOptions); ++i) {
        const OptionDef& d = kOptions[i];
        if (!d.name) continue;
        std::string names =
            std::string(d.name) == "help" ? "-h,--help" : "--" + std::string(d.name);
        // A vector option would otherwise take several arguments in a row, and in "--K 7 run" the
        // command word would end up as a second value of --K. Repeating the option still adds to
        // the vector, which is how a repeat is noticed below.
        if (d.value)
            app.add_option(names, texts[i])->allow_extra_args(false);
        else
            app.add_flag(names, flags[i])->disable_flag_override();
    }
    std::vector<std::string> words;
    // Collects every argument that is not an option or an option's value: the command and the file
    // names.
    app.add_option("words", words);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        throw UsageError(usageMessage(e));
    }

    // The command word, and for `help` the command it is about.
    const bool help = flags[std::size_t(findOption("help") - kOptions)] > 0;
    const bool version = flags[std::size_t(findOption("version") - kOptions)] > 0;
    // Without a word the command stays at the value Options starts with.
    if (!words.empty()) {
        const CommandDef* c = findCommand(words[0]);
        if (!c) throw UsageError("unknown command " + quoteValue(words[0]));
        o.command = c->command;
        // Counts the words that have been accounted for. Whatever is left after the branches below
        // is refused: in "help run x" two words are used and "x" is reported.
        std::size_t used = 1;
        if (c->command == Command::help && words.size() > 1) {
            const CommandDef* topic = findCommand(words[1]);
            if (!topic || topic->command == Command::help)
                throw UsageError("no help for " + quoteValue(words[1]) +
                                 " (setup, send, run, sweep, merge, bench or plot)");
            o.helpTopic = topic->command;
            used = 2;
        }
        // Merge takes all remaining words as files, in the order given. That order matters,
        // because the merge compares the other files with the first.
        if (c->command == Command::merge) {
            o.files.assign(words.begin() + 1, words.end());
            used = words.size();
        }
        // One file at most: a second name after plot is left over and refused by the next line.
        if (c->command == Command::plot && words.size() > 1) o.plot.input = words[used++];
        if (words.size() > used) throw UsageError("unexpected argument " + quoteValue(words[used]));
    }
    // "run --help" becomes help about run, while "--help" without a word leaves the topic unset. A
    // topic given with the help command itself is not overwritten.
    if (help && o.command != Command::help) {
        if (!words.empty()) o.helpTopic = o.command;
        o.command = Command::help;
    }
    // If both flags are given, help wins.
    if (version && o.command != Command::help) o.command = Command::version;
    // Help and version return before the table is walked, so an option that does not apply to the
    // command does not stop "run --help --reps 5". What CLI11 itself could not parse has been
    // refused by then.
    if (o.command == Command::help || o.command == Command::version) return o;

    for (std::size_t i = 0; i < std::size(kOptions); ++i) {
        const OptionDef& d = kOptions[i];
        // `texts` holds one entry per occurrence, so this asks whether the option was given, not
        // whether its value is empty.
        if (!d.name || (texts[i].empty() && flags[i] == 0)) continue;
        const std::string name = d.name;
        if (!(d.commands & bit(o.command)))
            throw UsageError("--" + name + " does not apply to " + commandName(o.command) +
                             " (it is for " + commandsTaking(d) + ")");
        // Concerns options with a value. A flag given twice is accepted, since it says the same
        // thing both times.
        if (texts[i].size() > 1) throw UsageError("--" + name + " is given more than once");
        // Runs at most once: the loop serves as an `if` that declares `other`.
        for (const OptionDef* other = d.excludes ? findOption(d.excludes) : nullptr; other;
             other = nullptr) {
            const std::size_t j = static_cast<std::size_t>(other - kOptions);
            if (!texts[j].empty() || flags[j] > 0)
                throw UsageError("--" + name + " and --" + other->name +
                                 " cannot be given together");
        }
        const std::string value = texts[i].empty() ? "" : texts[i][0];
        // The value is recorded only after it has been accepted. The first refusal ends the parse,
        // so one message is shown even if several options are wrong.
        d.apply(o, value, name);
        o.given.insert(name);
        o.values.emplace_back(name, value);
    }
    if (o.command == Command::plot) {
        // The table has one entry for --channels, which stores into the sweep settings for both
        // commands. For plot the list is copied over, and only if it was given, so that its
        // absence can still mean every channel of the file.
        if (o.given.count("channels")) o.plot.channels = o.sweep.channels;
        // Runs after the walk, when every plot option and the input file are in place.
        checkPlotOptions(o.plot);
    }
    return o;
}

// The general help: all commands, then the options of every command in kAll, then the closing
// texts.
std::string usageText() {
    std::string t =
        "Usage: wfchain [COMMAND] [OPTIONS]\n"
        "Baseband simulation of the waveform-6 HF serial-tone chain on the embedded host.\n\n"
        "Commands:\n";
    for (const auto& c : kCommands) t += wrapped("  " + std::string(c.name), c.help, 10);
    t += optionsText(kAll);
    return t + kClosing + kRates;
}

std::string usageText(Command command) {
    // The version has no table entry, so asking for help on it gives the general text, as help
    // about help does.
    const CommandDef* c = findCommand(commandName(command));
    if (!c || command == Command::help) return usageText();
    std::string t = "Usage: wfchain " + std::string(c->name) +
                    (command == Command::plot ? " FILE.csv --output FILE.png|FILE.svg" : "") +
                    " [OPTIONS]\n";
    // With an indent of 0 wrapped() begins with a line break, since there is no left column to
    // pad. substr(1) drops that break.
    t += wrapped("", c->help, 0).substr(1);
    // A single command's bit as the mask leaves out the sections and notes that have nothing for
    // it.
    t += optionsText(bit(command));
    t += kClosing;
    if (command == Command::run || command == Command::sweep) t += kRates;
    return t;
}

}  // namespace wfcli
