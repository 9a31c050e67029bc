// CSV output of a sweep.
#include <cstdio>
#include <ostream>
#include <string>

#include "sweep.hpp"

#ifndef WF_VERSION
#define WF_VERSION "unknown"
#endif

namespace wfcli {

namespace {

std::string num(double x, const char* format = "%g") {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, x);
    return buf;
}

void count(std::ostream& os, const Count& c) {
    os << ',' << c.errors << ',' << num(c.rate(), "%.6e");
}

}  // namespace

void writeCsvHeader(std::ostream& os, const std::string& commandLine, const ChainSettings& base,
                    const SweepPlan& plan, std::uint64_t seed) {
    const auto& w = base.waveform;
    os << "# " << commandLine << '\n'
       << "# version " << WF_VERSION << '\n'
       << "# seed " << seed << '\n'
       << "# waveform: mode " << w.modointer << ", K " << num(w.codLength) << ", M " << num(w.M)
       << ", N_tlc " << num(w.N_tlc) << ", N_fixa " << num(w.N_fixa) << ", " << num(base.nframe)
       << " interleaver block(s) per run\n"
       << "# shaping: roll-off " << num(base.shaping.rolloffFactor) << ", pulse delay "
       << num(base.shaping.pulseDelay) << ", oversampling " << num(base.shaping.oversamplingFactor)
       << '\n'
       << "# stop: a point ends when the symbol errors of its stop path reach " << plan.targetErrors
       << ", or after " << plan.maxRuns << " runs; stop path " << stopPathName(plan.stopPath)
       << (plan.stopPath == StopPath::automatic
               ? " (plain for awgn and none, equalized through fading)\n"
               : "\n")
       << "# seeds: the sender and channel seeds of run r at point p are mixed from the seed, p "
          "and r\n"
       << "channel,EsNodB,stop_path,symbols,symbol_errors_plain,SER_plain,symbol_errors_eq,SER_eq,"
          "coded_bits,coded_errors_plain,coded_BER_plain,coded_errors_eq,coded_BER_eq,"
          "decoded_bits,hard_errors_plain,hard_BER_plain,soft_errors_plain,soft_BER_plain,"
          "hard_errors_eq,hard_BER_eq,soft_errors_eq,soft_BER_eq,sync_off,runs,elapsed_s\n";
}

void writeCsvRow(std::ostream& os, const PointResult& p) {
    os << p.channel << ',' << num(p.EsNodB) << ',' << stopPathName(p.stopPath) << ','
       << p.plain.symbols.total;
    count(os, p.plain.symbols);
    count(os, p.equalized.symbols);
    os << ',' << p.plain.coded.total;
    count(os, p.plain.coded);
    count(os, p.equalized.coded);
    os << ',' << p.plain.hard.total;
    count(os, p.plain.hard);
    count(os, p.plain.soft);
    count(os, p.equalized.hard);
    count(os, p.equalized.soft);
    os << ',' << p.syncOff << ',' << p.runs << ',' << num(p.seconds, "%.3f") << '\n';
    os.flush();
}

}  // namespace wfcli
