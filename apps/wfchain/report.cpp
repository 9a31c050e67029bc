/*
 * Formats waveform records, single runs and benchmark results as aligned text on a stream. Small
 * helpers turn numbers into strings and pad them to columns; the layout functions turn lengths
 * into numbered stretches of symbols, which printSegments then shortens for display. The reports
 * build on each other: printSend starts with printSetup, while printRun and printBench share
 * printSettings. Nothing is kept between calls, and the figures come from the result structures
 * passed in, apart from rates and ratios worked out on the spot.
 */
#include "report.hpp"

#include <cmath>
#include <cstdio>
#include <ostream>

#include "core/noise.hpp"
#include "setup/layout.hpp"

#ifndef WF_VERSION
// Fallback for a build that doesn't define the version on the compiler's command line.
#define WF_VERSION "unknown"
#endif

namespace wfcli {

namespace {

// fmt must hold exactly one conversion for a double. Text beyond 63 characters is cut by snprintf.
std::string format(const char* fmt, double x) {
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, x);
    return buf;
}

// %g keeps six significant digits and drops trailing zeros, so whole numbers held as doubles print
// without a decimal point; from a million up they may turn to exponent form.
std::string g(double x) {
    return format("%g", x);
}

std::string list(const wf::RVec& v) {
    std::string s;
    for (double x : v) {
        if (!s.empty()) s += ' ';
        s += g(x);
    }
    return s;
}

// Text already wider than the column is left whole: the row shifts to the right, but no digits are
// lost.
std::string pad(std::string s, std::size_t width) {
    if (s.size() < width) s.append(width - s.size(), ' ');
    return s;
}

std::string padLeft(std::string s, std::size_t width) {
    if (s.size() < width) s.insert(0, width - s.size(), ' ');
    return s;
}

std::string ms(double seconds) {
    return format("%.2f ms", seconds * 1e3);
}

// An empty count gets its own text, since a rate over zero trials has no value to print.
std::string countText(const Count& c) {
    char buf[96];
    if (c.total == 0) return "0/0";
    std::snprintf(buf, sizeof buf, "%zu/%zu = %.3e", c.errors, c.total, c.rate());
    return buf;
}

// The first `head` and last `tail` segments, with a line saying how many were left out.
void printSegments(std::ostream& os, const std::vector<Segment>& segs, std::size_t head,
                   std::size_t tail, const std::string& indent) {
    for (std::size_t i = 0; i < segs.size(); ++i) {
        // Shortens the list just when at least two segments would be hidden, because a line saying
        // "1 more" would take as much room as the segment itself. With head 7, tail 3 and 20
        // segments, it prints 0 to 6, then "... 10 more", and sets i to 16 so that the loop's
        // increment goes on at 17. With 11 segments all are printed.
        if (i == head && segs.size() > head + tail + 1) {
            os << indent << "... " << segs.size() - head - tail << " more\n";
            i = segs.size() - tail - 1;
            continue;
        }
        std::string range = std::to_string(segs[i].first) + " .. " + std::to_string(segs[i].last);
        os << indent << pad(range, 20) << segs[i].what << '\n';
    }
}

// r may be null, as in the bench, which has no single run to describe; the fading details come
// from a run's result and are then left out.
void printSettings(std::ostream& os, const ChainSettings& s, const ChainResult* r) {
    const auto& w = s.waveform;
    os << "settings\n"
       << "  waveform     mode " << w.modointer << ", K " << g(w.codLength) << ", M " << g(w.M)
       << ", N_tlc " << g(w.N_tlc) << ", N_fixa " << g(w.N_fixa) << "; nframe " << g(s.nframe)
       << ", seed " << g(s.seed) << '\n'
       << "  shaping      roll-off " << g(s.shaping.rolloffFactor) << ", pulse delay "
       << g(s.shaping.pulseDelay) << " symbols, oversampling " << g(s.shaping.oversamplingFactor)
       << '\n'
       << "  channel      " << s.channel;
    if (r && channelKind(s.channel) == ChannelKind::fading)
        os << ": Doppler spread " << g(r->ED) << " Hz, path 2 delayed by " << g(r->RER * 1e3)
           << " ms = " << r->channelDelay << " samples";
    // Without a channel there is no noise and no channel seed in play, so the Es/N0 line is
    // skipped and the line is ended here.
    if (channelKind(s.channel) == ChannelKind::none) {
        os << ": nothing between the filters\n";
        return;
    }
    os << "\n               Es/N0 " << g(s.EsNodB) << " dB (noise variance "
       << format("%.4g", channelNoiseVariance(s)) << " per complex sample), channel seed "
       << g(s.channelSeed) << '\n';
}

void printWaveform(std::ostream& os, const WaveformSummary& w) {
    const wf::Milstd& m = w.record;
    os << "  symbols      " << g(m.symbolRate) << " symbols/s, " << g(m.bitsToSym)
       << " bits per data symbol\n"
       << "  interleaver  " << g(m.dataFramesPerInter) << " data frame(s) of " << g(m.dataLength)
       << " symbols: " << g(m.interLength) << " coded bits, " << g(m.inputBitsPerInter)
       << " data bits, step " << g(m.interIncrement) << '\n'
       << "  code         rate " << g(m.codeRate) << ", K " << g(m.codLength) << ", polynomials "
       << list(m.genPolinomials) << " (octal), puncturing mask " << list(m.puncturingMask)
       << ", repetition " << g(m.repFactor) << '\n'
       << "  probe        " << g(m.probeLength)
       << " known symbols after the preamble and after every data frame\n"
       << "  scrambler    first 16: " << list(w.firstScrambler) << '\n'
       << "  interTable   first 8: " << list(w.firstInterTable) << '\n';
}

}  // namespace

double channelNoiseVariance(const ChainSettings& s) {
    // Keeps the report from showing a variance computed from an Es/N0 setting that isn't applied.
    if (channelKind(s.channel) == ChannelKind::none) return 0;
    return wf::noisePower(s.EsNodB);
}

// Works out positions by adding up section lengths from symbol 1. If the sum differs from the
// record's preambleLength, a last entry with first and last 0 carries a note in place of a real
// stretch.
std::vector<Segment> preambleLayout(const wf::VarMilstd& v, const WaveformSummary& w) {
    std::vector<Segment> segs;
    std::size_t at = 1;
    auto add = [&](std::string what, std::size_t length) {
        // An empty section is left out; its last symbol would otherwise come before its first. A
        // length of 256 at symbol 1 gives 1 .. 256 and moves the next start to 257.
        if (length == 0) return;
        segs.push_back({std::move(what), at, at + length - 1});
        at += length;
    };
    const auto tlc = static_cast<std::size_t>(v.N_tlc);
    const auto fixa = static_cast<std::size_t>(v.N_fixa);
    const auto m = static_cast<std::size_t>(v.M);
    using Kind = wf::PreambleSection::Kind;
    for (const wf::PreambleSection& p : wf::preambleSections(tlc, fixa, m)) {
        const std::string sf = "superframe " + std::to_string(p.superframe) + ": ";
        switch (p.kind) {
            case Kind::tlc:
                add("TLC section: " + std::to_string(tlc) + " block(s) of 256", p.symbols);
                break;
            case Kind::fixed:
                add(sf + "fixed subsection (" + std::to_string(fixa) +
                        (fixa == 1 ? " Walsh symbol)" : " Walsh symbols)"),
                    p.symbols);
                break;
            case Kind::count:
                add(sf + "count subsection (count " + std::to_string(p.count) + ")", p.symbols);
                break;
            case Kind::mode:
                add(sf + "mode subsection", p.symbols);
                break;
        }
    }
    // The layout is worked out from the settings; say so if the record disagrees.
    if (at - 1 != static_cast<std::size_t>(w.record.preambleLength))
        segs.push_back(
            {"(the record's preambleLength is " + g(w.record.preambleLength) + ")", 0, 0});
    return segs;
}

// Lays out the stream with the same running 1-based position as preambleLayout, but keeps sections
// of length 0 in the list.
std::vector<Segment> streamLayout(const WaveformSummary& w, const SendSummary& s) {
    std::vector<Segment> segs;
    std::size_t at = 1;
    auto add = [&](std::string what, std::size_t length) {
        segs.push_back({std::move(what), at, at + length - 1});
        at += length;
    };
    const auto probe = static_cast<std::size_t>(w.record.probeLength);
    add("preamble", static_cast<std::size_t>(w.record.preambleLength));
    add("probe 0", probe);
    std::size_t nextShift = 0;
    for (std::size_t f = 1; f <= s.dataFrames; ++f) {
        add("data frame " + std::to_string(f), static_cast<std::size_t>(w.record.dataLength));
        // One cursor walks shiftedAfter alongside the frames, so the list must be ascending and
        // without repeats. With entries 2 and 5, frame 2 matches and moves the cursor on to 5; an
        // entry smaller than the current frame would hold the cursor there and hide the ones
        // behind it.
        bool shifted = nextShift < s.shiftedAfter.size() && s.shiftedAfter[nextShift] == f;
        // The bool adds 1 on a match and 0 otherwise.
        nextShift += shifted;
        add((shifted ? "shifted probe " : "probe ") + std::to_string(f), probe);
    }
    return segs;
}

void printSetup(std::ostream& os, const wf::VarMilstd& v, const WaveformSummary& w) {
    os << "wfchain " << WF_VERSION << ": waveform record for mode " << v.modointer << ", K "
       << g(v.codLength) << ", M " << g(v.M) << ", N_tlc " << g(v.N_tlc) << ", N_fixa "
       << g(v.N_fixa) << '\n';
    printWaveform(os, w);
    os << "  preamble     " << g(w.record.preambleLength) << " symbols\n";
    // The first 7 and last 3 segments are kept, so both the opening sections and the end of the
    // preamble stay visible.
    printSegments(os, preambleLayout(v, w), 7, 3, "    ");
}

void printSend(std::ostream& os, const SendRun& r) {
    printSetup(os, r.settings.waveform, r.waveform);
    const auto& s = r.send;
    // The time on air is the stream length over this rate: 4800 symbols at 2400 symbols/s take 2
    // s. A rate of 0 prints 0 instead of dividing by it.
    const double rate = r.waveform.record.symbolRate;
    os << "sender (nframe " << g(r.settings.nframe) << ", seed " << g(r.settings.seed) << ")\n"
       << "  data bits " << s.dataBits << " -> coded bits " << s.codedBits
       << " -> interleaved bits " << s.interleavedBits << " -> data symbols " << s.dataSymbols
       << " in " << s.dataFrames << " data frame(s)\n"
       << "  stream       " << s.streamSymbols << " symbols (" << s.knownSymbols << " known, "
       << s.streamSymbols - s.knownSymbols << " data), "
       << format("%.4f", rate > 0 ? s.streamSymbols / rate : 0) << " s on air\n";
    // Six leading segments reach from the preamble through probe 0 to the second data frame and
    // its probe; the last two are the final frame and its probe.
    printSegments(os, streamLayout(r.waveform, s), 6, 2, "    ");
    os << "  shifted probes after data frames:";
    if (s.shiftedAfter.empty()) os << " none (fewer than 63 frames)";
    for (auto f : s.shiftedAfter) os << ' ' << f;
    os << "\ntime: setup " << ms(r.setupSeconds) << ", send " << ms(r.sendSeconds) << '\n';
}

void printRun(std::ostream& os, const ChainResult& r) {
    const auto& s = r.send;
    os << "wfchain " << WF_VERSION << ": one run of the chain\n";
    printSettings(os, r.settings, &r);
    os << "  frames       " << s.dataFrames << " data frames: " << s.dataBits << " data bits, "
       << s.codedBits << " coded bits, " << s.dataSymbols << " data symbols\n"
       << "  stream       " << s.streamSymbols << " symbols = " << format("%.4f", r.airSeconds)
       << " s on air\n";

    os << "\nstage              output                          time\n";
    // Rows follow the order of kStages. A stage that didn't run keeps its row with "-" for the
    // time, so reports of different settings line up.
    for (const auto& info : kStages) {
        const StageRecord& st = r.stage(info.id);
        std::string size = std::to_string(st.size) + " " + info.unit;
        os << "  " << pad(info.label, 17) << pad(size, 28)
           << padLeft(st.ran ? ms(st.seconds) : "-", 11) << '\n';
    }
    // 45 is the 17 columns of the label plus the 28 of the output, which puts the total under the
    // stage times.
    os << "  " << pad("total", 45) << padLeft(ms(r.totalSeconds), 11) << '\n';

    os << "\nframe start  ";
    // frameStart is empty when no correlation was defined; the expected position is printed either
    // way, so the reader can compare.
    if (r.frameStart)
        os << g(*r.frameStart) << " found; expected " << g(r.expectedPath1)
           << " for path 1 (2*S*D + 1)";
    else
        os << "not found (no defined correlation); expected " << g(r.expectedPath1)
           << " for path 1 (2*S*D + 1)";
    // A delay of 0 means that there is no separate second path to name.
    if (r.channelDelay) os << ", " << g(r.expectedPath2) << " for path 2";
    os << ": " << r.lockDescription() << '\n';

    os << "\nerror rates        " << pad("plain path", 30) << "equalized path\n";
    // Takes the plain count first and the equalized one second, to match the heading above.
    auto row = [&](const char* what, const Count& a, const Count& b) {
        os << "  " << pad(what, 17) << pad(countText(a), 30) << countText(b) << '\n';
    };
    row("decided symbols", r.plain.symbols, r.equalized.symbols);
    row("coded bits", r.plain.coded, r.equalized.coded);
    row("decoded, hard", r.plain.hard, r.equalized.hard);
    row("decoded, soft", r.plain.soft, r.equalized.soft);

    // Above 1 the chain runs faster than the signal lasts: 3 s on air handled in 1.5 s prints
    // 2.00x. A total time of 0 gives 0, not infinity.
    double speed = r.totalSeconds > 0 ? r.airSeconds / r.totalSeconds : 0;
    os << "\nchain time " << format("%.3f", r.totalSeconds) << " s for "
       << format("%.3f", r.airSeconds) << " s on air (" << format("%.2f", speed)
       << "x real time)\n";
}

void printBench(std::ostream& os, const BenchResult& b) {
    os << "wfchain " << WF_VERSION << " bench: median of " << b.reps << " run(s)\n";
    printSettings(os, b.settings, nullptr);
    os << "\nstage              output                        median       best    throughput  "
          "share\n";
    // Unlike printRun, this leaves out stages that didn't run, since they have no median to
    // compare.
    for (const auto& info : kStages) {
        // b.stages is indexed by the stage's id, not by its place in kStages.
        const BenchStage& st = b.stages[static_cast<std::size_t>(info.id)];
        if (!st.ran) continue;
        std::string size = std::to_string(st.size) + " " + info.unit;
        // Elements per second at the median time; 1000000 samples in 2 ms print as 500 M/s.
        double rate = st.median > 0 ? st.size / st.median : 0;
        // The widths here must stay in step with the heading line above the loop.
        os << "  " << pad(info.label, 17) << pad(size, 26) << padLeft(ms(st.median), 11)
           << padLeft(ms(st.best), 11) << padLeft(format("%.3g", rate / 1e6) + " M/s", 14)
           << padLeft(format("%.1f%%", b.chainMedian > 0 ? 100 * st.median / b.chainMedian : 0), 7)
           << '\n';
    }
    // Uses the median chain time, so one slow repetition doesn't set the speed shown.
    double speed = b.chainMedian > 0 ? b.airSeconds / b.chainMedian : 0;
    os << "\nchain  " << format("%.3f", b.chainMedian) << " s (best " << format("%.3f", b.chainBest)
       << " s) for " << b.streamSymbols << " symbols = " << format("%.3f", b.airSeconds)
       << " s on air at 19200 symbols/s: " << format("%.2f", speed) << "x real time\n"
       << "throughput counts each stage's output elements (samples, symbols or bits) per "
          "second\n";
}

}  // namespace wfcli
