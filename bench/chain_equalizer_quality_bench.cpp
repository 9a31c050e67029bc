// Symbol error rates of the equalized receive path against the plain path and against a genie
// equalizer given the true channel, through the whole chain on the embedded host.
//
//   chain_equalizer_quality_bench [--channels awgn,bom,moderado,ruim,muito_ruim]
//       [--esno 0:2:30] [--seeds 40] [--seed 1] [--mode short] [--nframe 1] [--threads 4]
//   chain_equalizer_quality_bench --timing 5
//
// --esno takes first:step:last (0:2:30 is 0, 2, ..., 30 dB) or a list such as 10,15,20.
// --timing runs one "long" interleaver block (64 data frames) at S = 5 through every fading
// condition that many times and prints the median time of the channel block and of wfEqualize,
// measured in the same process, one after the other.
//
// Every point runs `seeds` chains, each with its own sender and channel seeds derived from
// --seed and the run's rank, so a table is reproducible whatever the thread count. The genie
// is the same equalizer given the channel at every probe, built from the channel block's tap
// gains, its path delay and the two root-raised-cosine filters, and the true noise variance.
// At the end, the Es/N0 at which each path reaches a symbol error rate of 1e-2 is interpolated.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "channel/channel.hpp"
#include "core/error.hpp"
#include "embedded/twister.hpp"
#include "equalizer/equalizer.hpp"
#include "genie.hpp"
#include "receiver/receiver.hpp"
#include "sender/sender.hpp"
#include "setup/setup.hpp"
#include "shaping/shaping.hpp"
#include "sync/sync.hpp"

namespace {

// One benchmark request, filled with the defaults that main overrides from the command line. The
// shaping triple is rolloff, pulse delay in symbols and samples per symbol.
struct Plan {
    std::vector<std::string> channels{"awgn", "bom", "moderado", "ruim", "muito_ruim"};
    std::vector<double> esno;
    int seeds = 40;
    unsigned seed = 1;
    std::string mode = "short";
    double nframe = 1;
    unsigned threads = 4;
    wf::VarShapping shaping{0.35, 6, 5};
};

// Error counts of one run, or of all runs at one point. A run contributes 1 to runs and 0 or 1 to
// path2, so the printed pair reads as a fraction of runs.
struct Counts {
    std::size_t symbols = 0, plain = 0, equalized = 0, genie = 0, path2 = 0, runs = 0;
    void add(const Counts& o) {
        symbols += o.symbols;
        plain += o.plain;
        equalized += o.equalized;
        genie += o.genie;
        path2 += o.path2;
        runs += o.runs;
    }
};

// Empty items are dropped: "a,,b," gives a and b.
std::vector<std::string> split(const std::string& s) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at <= s.size()) {
        std::size_t comma = s.find(',', at);
        if (comma == std::string::npos) comma = s.size();
        if (comma > at) out.push_back(s.substr(at, comma - at));
        // Stepping past the last item makes `at` exceed the size, which ends the loop.
        at = comma + 1;
    }
    return out;
}

std::vector<double> range(const std::string& s) {
    std::vector<double> out;
    // first:step:last, or a list.
    double a, b, step;
    if (std::sscanf(s.c_str(), "%lf:%lf:%lf", &a, &step, &b) == 3 && step > 0) {
        // The small margin keeps the last point when repeated addition of a fractional step lands
        // just above it.
        for (double x = a; x <= b + 1e-9; x += step) out.push_back(x);
    } else {
        for (const std::string& t : split(s)) out.push_back(std::atof(t.c_str()));
    }
    return out;
}

// Runs one chain and counts symbol errors on the plain, equalized and genie paths. It touches no
// shared state beyond its const arguments, so workers can call it in parallel; each call owns its
// host.
Counts runOnce(const wf::Milstd& m, const Plan& plan, const std::string& channel, double esno,
               unsigned rank) {
    Counts c;
    c.runs = 1;
    wf::TwisterHost host;
    // Even offsets go to the sender and odd ones to the channel, so runs of one table never share
    // a seed: seed 1, rank 3 gives 1000009 and 1000010. Channel and Es/N0 do not enter, so every
    // point replays the same seeds and the points differ by condition alone.
    const double txSeed = plan.seed * 1000003.0 + 2 * rank;
    const double chSeed = txSeed + 1;
    const wf::SenderResult tx = wf::wfSend(host, m, plan.nframe, txSeed);
    const wf::CVec shaped = wf::wfPulseShape(tx.MultiplexOut, plan.shaping).out;
    // Noise variance relative to unit signal power: 20 dB gives 0.01.
    const double sigma2 = std::pow(10.0, -esno / 10.0);
    wf::CVec received;
    wf::CMat raios;
    std::size_t pathDelay = 0;
    if (channel == "awgn") {
        wf::GeneratorLease lease(host, chSeed);
        wf::RVec u = host.randn(shaped.size(), 1), v = host.randn(shaped.size(), 1);
        received = shaped;
        // Half the variance goes to the real part and half to the imaginary part; at 20 dB each
        // has a deviation of about 0.071.
        const double s = std::sqrt(0.5 * sigma2);
        for (std::size_t i = 0; i < received.size(); ++i) received[i] += s * wf::cplx(u[i], v[i]);
        raios = wf::CMat(shaped.size(), 2);
        // A constant unit gain on the first path describes the undistorted channel to the genie,
        // with pathDelay left at 0.
        for (std::size_t i = 0; i < shaped.size(); ++i) raios(i, 0) = 1;
    } else {
        wf::FadingResult f = wf::wfFading(host, shaped, {channel, esno, chSeed}, plan.shaping);
        received = std::move(f.AwgnOut);
        raios = std::move(f.raios);
        // The fading output is longer than its input by the delay of the second path, so the
        // difference in length recovers that delay in samples.
        pathDelay = received.size() - shaped.size();
    }
    const wf::CVec filtered = wf::wfMatched(received, plan.shaping).out;
    const wf::RVec start = wf::wfFrameAlign(filtered, m, plan.shaping);
    const wf::RVec& sent = tx.MapOutScrambIn;
    c.symbols = sent.size();
    // Without a frame start nothing can be demodulated, so every symbol counts as wrong on all
    // three paths. Dropping the run instead would make the rates look better than the receiver is.
    if (start.empty()) {
        c.plain = c.equalized = c.genie = sent.size();
        return c;
    }
    const double S = plan.shaping.oversamplingFactor;
    // Delay of the shaping and matched filters together: 2 * 6 * 5 = 60 samples with the defaults.
    const double guard = 2 * plan.shaping.pulseDelay * S;
    // Starts are counted from one, so the direct path begins at 61 by default. With a path delay
    // of 10 samples, a start of exactly 71 means the alignment locked onto the second path.
    c.path2 = pathDelay > 0 && start[0] == guard + 1 + static_cast<double>(pathDelay);
    // All three paths work from these same symbols, so their error counts differ only by the
    // equalization.
    const wf::CVec symbols = wf::wfSymbolTiming(filtered, start[0], plan.shaping).out;
    c.plain = wf::test::symbolErrors(wf::wfUnpack(symbols, m).out, m, sent);
    c.equalized = wf::test::symbolErrors(wf::wfEqualize(symbols, m).out, m, sent);

    c.genie = wf::test::symbolErrors(
        wf::test::genieEqualize(symbols, m, raios, pathDelay, plan.shaping, start[0], sigma2).out,
        m, sent);
    return c;
}

// Es/N0 where the rate crosses `target`, interpolated on log(rate); NaN if it never does.
double crossing(const std::vector<double>& esno, const std::vector<double>& rate, double target) {
    for (std::size_t i = 1; i < esno.size(); ++i) {
        // Only the first downward crossing counts. A curve that already starts below the target
        // has none and gives NaN.
        if (rate[i - 1] >= target && rate[i] < target) {
            // A rate of zero has no logarithm, so the grid point itself is returned.
            if (rate[i] <= 0) return esno[i];
            double a = std::log(rate[i - 1]), b = std::log(rate[i]), t = std::log(target);
            // For rates 4e-2 at 10 dB and 2.5e-3 at 12 dB, a target of 1e-2 lies halfway in
            // log(rate), giving 11 dB.
            return esno[i - 1] + (esno[i] - esno[i - 1]) * (a - t) / (a - b);
        }
    }
    return NAN;
}

// Sorts its own copy and needs at least one value. An even count gives the upper of the two middle
// values.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// One transmitted signal serves every condition and repetition; only the channel and its seed
// change. The filtering, alignment and symbol timing between t1 and t2 belong to neither
// measurement.
int timing(int reps) {
    using Clock = std::chrono::steady_clock;
    const wf::VarShapping shaping{0.35, 6, 5};
    const wf::Milstd m = wf::wfSetup({"long", 1, 0, 1, 7, 0, 0});
    wf::TwisterHost host;
    const wf::SenderResult tx = wf::wfSend(host, m, 1, 1);
    const wf::CVec shaped = wf::wfPulseShape(tx.MultiplexOut, shaping).out;
    std::printf("%-10s %12s %12s %8s\n", "channel", "wfFading ms", "wfEqualize ms", "ratio");
    for (const char* ch : {"bom", "moderado", "ruim", "muito_ruim"}) {
        std::vector<double> tc, te;
        for (int r = 0; r < reps; ++r) {
            auto t0 = Clock::now();
            wf::FadingResult f = wf::wfFading(host, shaped, {ch, 20, 2.0 + r}, shaping);
            auto t1 = Clock::now();
            const wf::CVec filtered = wf::wfMatched(f.AwgnOut, shaping).out;
            const wf::RVec start = wf::wfFrameAlign(filtered, m, shaping);
            const wf::CVec symbols = wf::wfSymbolTiming(filtered, start.at(0), shaping).out;
            auto t2 = Clock::now();
            wf::EqualizeResult e = wf::wfEqualize(symbols, m);
            auto t3 = Clock::now();
            tc.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
            te.push_back(std::chrono::duration<double, std::milli>(t3 - t2).count());
        }
        // The ratio is taken between the two medians, not as the median of the per-run ratios.
        std::printf("%-10s %12.1f %12.1f %8.2f\n", ch, median(tc), median(te),
                    median(te) / median(tc));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The timing mode is recognised only when it is the whole command line, and it runs at least
    // one repetition so that the medians have data.
    if (argc == 3 && std::string(argv[1]) == "--timing")
        return timing(std::max(1, std::atoi(argv[2])));
    Plan plan;
    plan.esno = range("0:2:30");
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string k = argv[i], v = argv[i + 1];
        if (k == "--channels")
            plan.channels = split(v);
        else if (k == "--esno")
            plan.esno = range(v);
        else if (k == "--seeds")
            plan.seeds = std::atoi(v.c_str());
        else if (k == "--seed")
            plan.seed = static_cast<unsigned>(std::atoi(v.c_str()));
        else if (k == "--mode")
            plan.mode = v;
        else if (k == "--nframe")
            plan.nframe = std::atof(v.c_str());
        else if (k == "--threads")
            plan.threads = static_cast<unsigned>(std::max(1, std::atoi(v.c_str())));
        else {
            std::fprintf(stderr, "unknown option %s\n", k.c_str());
            return 2;
        }
    }
    std::printf(
        "# equalizer quality: mode %s, nframe %g, %d seeds per point, seed %u, S %g,"
        " rolloff %g, pulseDelay %g\n#",
        plan.mode.c_str(), plan.nframe, plan.seeds, plan.seed, plan.shaping.oversamplingFactor,
        plan.shaping.rolloffFactor, plan.shaping.pulseDelay);
    // The command line follows the second "#", so a saved table records how it was made.
    for (int i = 0; i < argc; ++i) std::printf(" %s", argv[i]);
    std::printf("\n");
    try {
        const wf::Milstd m = wf::wfSetup({plan.mode, 1, 0, 1, 7, 0, 0});
        for (const std::string& ch : plan.channels) {
            std::printf("\n%-10s %6s %10s %10s %10s %10s %7s %8s\n", "channel", "EsN0", "symbols",
                        "SER plain", "SER eq", "SER genie", "path2", "seconds");
            // Each vector gets one rate per Es/N0 point in plan order, as crossing pairs them by
            // index.
            std::vector<double> rp, re, rg;
            for (double esno : plan.esno) {
                auto t0 = std::chrono::steady_clock::now();
                // The totals, the lock and the run counter are new at each point, and the workers
                // reach them by reference, so they must outlive the pool.
                Counts total;
                std::mutex mu;
                std::atomic<int> next{0};
                std::vector<std::thread> pool;
                for (unsigned w = 0; w < plan.threads; ++w)
                    pool.emplace_back([&] {
                        // The atomic increment hands each rank to exactly one worker, and a faster
                        // worker simply takes more of them.
                        for (int r; (r = next++) < plan.seeds;) {
                            Counts c = runOnce(m, plan, ch, esno, static_cast<unsigned>(r));
                            // Only the addition is locked; the chain itself runs in parallel.
                            // Integer sums do not depend on the order in which runs finish.
                            std::lock_guard<std::mutex> lock(mu);
                            total.add(c);
                        }
                    });
                // All workers must end before the totals are read without the lock.
                for (auto& t : pool) t.join();
                double n = static_cast<double>(total.symbols);
                rp.push_back(total.plain / n);
                re.push_back(total.equalized / n);
                rg.push_back(total.genie / n);
                double secs =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
                std::printf("%-10s %6.1f %10zu %10.3e %10.3e %10.3e %3zu/%-3zu %8.2f\n", ch.c_str(),
                            esno, total.symbols, rp.back(), re.back(), rg.back(), total.path2,
                            total.runs, secs);
                // Shows each finished point at once even when the output goes to a file or pipe.
                std::fflush(stdout);
            }
            std::printf(
                "%-10s Es/N0 at SER 1e-2: plain %.2f dB, equalized %.2f dB, genie %.2f dB\n",
                ch.c_str(), crossing(plan.esno, rp, 1e-2), crossing(plan.esno, re, 1e-2),
                crossing(plan.esno, rg, 1e-2));
        }
    } catch (const wf::Error& e) {
        std::fprintf(stderr, "error %s: %s\n", e.id().c_str(), e.what());
        return 1;
    }
    return 0;
}
