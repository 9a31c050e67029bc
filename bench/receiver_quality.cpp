// Error rates of the equalized receive path through the whole chain, beside the same equalizer
// without tracking, the probe genie (the true channel at every probe) and the per-symbol genie
// (the true channel at every symbol), with the frame starts classified as exact, one sample off
// or lost. A measuring tool, not a test:
//
//   receiver_quality CHANNELS ESNO_LIST RUNS [THREADS (<= 4)] [SEED] [sync]
//   receiver_quality muito_ruim,ruim 10,15,20,30 200 4 1
//
// The frame start is wfFrameAlign's, checked by checkFrameStart; runs whose start is lost
// before or after the check are listed on standard error. With "sync" only the lock classes
// are counted (no equalization).
//
// Run r of a point sends with seed SEED + 2r + 1 and fades with SEED + 2r + 2 ("short" mode,
// one interleaver block, S = 5, roll-off 0.35, pulse delay 6). Columns: runs, data symbols, lock
// classes, SER of each receiver, soft-decoded BER of the tracked and untracked receivers.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "channel/channel.hpp"
#include "decoder/decoder.hpp"
#include "embedded/twister.hpp"
#include "equalizer/channel_estimate.hpp"
#include "equalizer/equalizer.hpp"
#include "equalizer/frame_equalizer.hpp"
#include "equalizer/probe_layout.hpp"
#include "genie.hpp"
#include "receiver/receiver.hpp"
#include "sender/sender.hpp"
#include "setup/setup.hpp"
#include "shaping/shaping.hpp"
#include "sync/frame_check.hpp"
#include "sync/lock_class.hpp"
#include "sync/sync.hpp"

namespace {

struct Counts {
    std::size_t runs = 0, symbols = 0, bits = 0, exact = 0, nearby = 0, lost = 0;
    std::size_t tracked = 0, untracked = 0, probeGenie = 0, symbolGenie = 0;
    std::size_t bitsTracked = 0, bitsUntracked = 0;
    // Sums of the runs' own rates and their squares (tracked SER, tracked soft BER): the runs are
    // independent where the symbols of one run are not, so the interval comes from them.
    double ser = 0, ser2 = 0, ber = 0, ber2 = 0;
    void add(const Counts& o) {
        ser += o.ser, ser2 += o.ser2, ber += o.ber, ber2 += o.ber2;
        runs += o.runs, symbols += o.symbols, bits += o.bits, exact += o.exact;
        nearby += o.nearby, lost += o.lost, tracked += o.tracked, untracked += o.untracked;
        probeGenie += o.probeGenie, symbolGenie += o.symbolGenie;
        bitsTracked += o.bitsTracked, bitsUntracked += o.bitsUntracked;
    }
};

std::vector<std::string> split(const std::string& s) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at <= s.size()) {
        std::size_t c = s.find(',', at);
        if (c == std::string::npos) c = s.size();
        if (c > at) out.push_back(s.substr(at, c - at));
        at = c + 1;
    }
    return out;
}

std::size_t decodedErrors(const wf::EqualizeResult& eq, const wf::Milstd& m, const wf::RVec& sent) {
    const wf::RVec llr = wf::wfSoftDemap(eq.out, m, eq.noiseVariance).out;
    const wf::RVec bits = wf::wfDecode(wf::wfReorder(llr, m).out, m).out;
    std::size_t e = 0;
    for (std::size_t i = 0; i < sent.size(); ++i) e += i >= bits.size() || bits[i] != sent[i];
    return e;
}

// wfEqualize's estimate and filter with tracking off: the receiver as it was.
wf::EqualizeResult untracked(const wf::CVec& y, const wf::Milstd& m) {
    wf::StreamLayout layout = wf::recordLengths(m);
    const wf::ProbeStructure probes = wf::probeStructure(m, layout);
    layout.shiftPhase = probes.shiftPhase;
    layout.frames = wf::countFrames(y.size(), layout);
    wf::DataAlphabet alphabet(m, layout.data);
    const wf::ProbeChannel ch = wf::estimateChannel(y, layout, probes);
    wf::FrameOptions options;
    options.track = false;
    return wf::equalizeFrames(y, layout, probes, ch, alphabet, options);
}

bool syncOnly = false;

Counts runOnce(const wf::Milstd& m, const std::string& model, double EsNodB, double seed) {
    const wf::VarShapping sh{0.35, 6, 5};
    wf::TwisterHost host;
    Counts c;
    c.runs = 1;
    const wf::SenderResult tx = wf::wfSend(host, m, 1, seed + 1);
    const wf::CVec shaped = wf::wfPulseShape(tx.MultiplexOut, sh).out;
    const wf::FadingResult f = wf::wfFading(host, shaped, {model, EsNodB, seed + 2}, sh);
    const wf::CVec filtered = wf::wfMatched(f.AwgnOut, sh).out;
    const wf::RVec found = wf::wfFrameAlign(filtered, m, sh);
    const wf::RVec start = wf::checkFrameStart(filtered, m, sh, found);
    const std::size_t delay = f.AwgnOut.size() - shaped.size();
    const double path1 = 2 * sh.pulseDelay * sh.oversamplingFactor + 1;
    const wf::LockClass lock = wf::classifyLock(start, {path1, path1 + static_cast<double>(delay)});
    c.symbols = tx.MapOutScrambIn.size();
    c.bits = tx.BitInCodIn.size();
    (lock == wf::LockClass::exact ? c.exact : lock == wf::LockClass::nearby ? c.nearby : c.lost)++;
    const wf::LockClass before =
        wf::classifyLock(found, {path1, path1 + static_cast<double>(delay)});
    if (lock == wf::LockClass::lost || before == wf::LockClass::lost)
        std::fprintf(stderr, "%s: %s %g dB seed %g start %g, checked %g (paths %g, %g)\n",
                     wf::lockClassName(lock), model.c_str(), EsNodB, seed,
                     found.empty() ? 0.0 : found[0], start.empty() ? 0.0 : start[0], path1,
                     path1 + static_cast<double>(delay));
    if (syncOnly) return c;
    if (start.size() != 1) {
        c.tracked = c.untracked = c.probeGenie = c.symbolGenie = c.symbols;
        c.bitsTracked = c.bitsUntracked = c.bits;
        return c;
    }
    const wf::CVec y = wf::wfSymbolTiming(filtered, start[0], sh).out;
    const wf::RVec& sent = tx.MapOutScrambIn;
    const wf::EqualizeResult eq = wf::wfEqualize(y, m);
    c.tracked = wfcli::genieSymbolErrors(eq.out, m, sent);
    c.bitsTracked = decodedErrors(eq, m, tx.BitInCodIn);
    c.ser = static_cast<double>(c.tracked) / static_cast<double>(c.symbols);
    c.ber = static_cast<double>(c.bitsTracked) / static_cast<double>(c.bits);
    c.ser2 = c.ser * c.ser;
    c.ber2 = c.ber * c.ber;
    const wf::EqualizeResult old = untracked(y, m);
    c.untracked = wfcli::genieSymbolErrors(old.out, m, sent);
    c.bitsUntracked = decodedErrors(old, m, tx.BitInCodIn);
    const double noise = std::pow(10.0, -EsNodB / 10);
    c.probeGenie = wfcli::genieSymbolErrors(
        wfcli::genieEqualize(y, m, f.raios, delay, sh, start[0], noise).out, m, sent);
    // The true tap at symbol n and delay d: each path's gain where that symbol's samples left
    // the channel's input, times the two filters' pulse at the path's delay.
    const wf::RVec g = wf::unitEnergyPulse(sh);
    wf::RVec cascade(2 * g.size() - 1, 0.0);
    for (std::size_t i = 0; i < g.size(); ++i)
        for (std::size_t j = 0; j < g.size(); ++j) cascade[i + j] += g[i] * g[j];
    const double S = sh.oversamplingFactor, half = sh.pulseDelay * S;
    const wf::SymbolChannel truth = [&](std::size_t n, std::ptrdiff_t d) {
        wf::cplx h{};
        for (std::size_t p = 0; p < 2; ++p) {
            const double pd = p ? static_cast<double>(delay) : 0.0;
            const double at = start[0] - 1 + static_cast<double>(d) * S - pd;
            if (at < 0 || at >= static_cast<double>(cascade.size())) continue;
            const double in = start[0] - 1 + static_cast<double>(n) * S - half - pd;
            const auto k = static_cast<std::size_t>(
                std::clamp(in, 0.0, static_cast<double>(f.raios.rows) - 1));
            h += f.raios(k, p) * cascade[static_cast<std::size_t>(at)];
        }
        return h;
    };
    c.symbolGenie =
        wfcli::genieSymbolErrors(wf::equalizeWithSymbolChannel(y, m, truth, noise).out, m, sent);
    return c;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: receiver_quality CHANNELS ESNO_LIST RUNS [THREADS] [SEED]\n");
        return 2;
    }
    const auto channels = split(argv[1]);
    const auto esno = split(argv[2]);
    const long runs = std::atol(argv[3]);
    const unsigned threads = std::clamp(argc > 4 ? std::atoi(argv[4]) : 1, 1, 4);
    const double seed = argc > 5 ? std::atof(argv[5]) : 1;
    syncOnly = argc > 6 && std::string(argv[6]) == "sync";
    wf::VarMilstd v;
    v.modointer = "short";
    const wf::Milstd m = wf::wfSetup(v);
    std::printf(
        "channel,EsNodB,runs,symbols,exact,pm1,lost,SER_tracked,SER_untracked,"
        "SER_probe_genie,SER_symbol_genie,BER_soft_tracked,BER_soft_untracked,SER_tracked_ci95,"
        "BER_soft_tracked_ci95\n");
    for (const auto& ch : channels)
        for (const auto& e : esno) {
            const double EsNodB = std::atof(e.c_str());
            Counts total;
            std::mutex mu;
            std::atomic<long> next{0};
            std::vector<std::thread> pool;
            for (unsigned t = 0; t < threads; ++t)
                pool.emplace_back([&] {
                    for (long r; (r = next++) < runs;) {
                        const Counts c =
                            runOnce(m, ch, EsNodB, seed + 2.0 * static_cast<double>(r));
                        std::lock_guard<std::mutex> g(mu);
                        total.add(c);
                    }
                });
            for (auto& t : pool) t.join();
            const double s = static_cast<double>(total.symbols),
                         b = static_cast<double>(total.bits);
            const double runsDone = static_cast<double>(std::max<std::size_t>(total.runs, 1));
            auto half = [&](double sum, double sum2) {
                const double mean = sum / runsDone;
                const double var = std::max(sum2 / runsDone - mean * mean, 0.0);
                return 1.96 * std::sqrt(var / runsDone);
            };
            std::printf("%s,%g,%zu,%zu,%zu,%zu,%zu,%.3e,%.3e,%.3e,%.3e,%.3e,%.3e,%.1e,%.1e\n",
                        ch.c_str(), EsNodB, total.runs, total.symbols, total.exact, total.nearby,
                        total.lost, total.tracked / s, total.untracked / s, total.probeGenie / s,
                        total.symbolGenie / s, total.bitsTracked / b, total.bitsUntracked / b,
                        half(total.ser, total.ser2), half(total.ber, total.ber2));
            std::fflush(stdout);
        }
}
