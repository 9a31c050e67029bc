// wfchain: the waveform's blocks in order on the embedded host, with readable reports,
// error-rate sweeps and a benchmark of every stage.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <new>

#include "bench.hpp"
#include "chain.hpp"
#include "core/error.hpp"
#include "core/numeric.hpp"
#include "json.hpp"
#include "mpi.hpp"
#include "options.hpp"
#include "report.hpp"
#include "seeds.hpp"
#include "setup/setup.hpp"
#include "sweep.hpp"
#include "sweep_command.hpp"

#ifndef WF_VERSION
#define WF_VERSION "unknown"
#endif

namespace {

using namespace wfcli;

std::string duration(double seconds) {
    char buf[32];
    if (!std::isfinite(seconds)) return "?";
    if (seconds < 120)
        std::snprintf(buf, sizeof buf, "%.1f s", seconds);
    else
        std::snprintf(buf, sizeof buf, "%.0f min %02.0f s", std::floor(seconds / 60),
                      std::fmod(seconds, 60));
    return buf;
}

// One line on the terminal, rewritten in place.
void showProgress(const SweepProgress& p) {
    const PointResult& r = *p.current;
    std::fprintf(stderr,
                 "\r\033[Kpoint %zu/%zu  %s %g dB  runs %zu/%zu  %s %s errors %zu/%zu  "
                 "elapsed %s  remaining %s",
                 p.point + 1, p.points, r.channel.c_str(), r.EsNodB, r.runs, p.maxRuns,
                 stopPathName(r.stopPath), stopMetricName(r.stopMetric), r.stopCount().errors,
                 p.targetErrors, duration(p.elapsed).c_str(), duration(p.remaining).c_str());
    std::fflush(stderr);
}

int sweep(const Options& o, MpiSession& mpi) {
    const bool tty = o.progress && isatty(fileno(stderr));
    ProgressFn progress;
    if (tty)
        progress = [](const SweepProgress& p) {
            showProgress(p);
            if (p.pointDone)
                std::fprintf(stderr,
                             "\r\033[K%s %g dB: %zu run(s), SER %.3e plain, %.3e equalized\n",
                             p.current->channel.c_str(), p.current->EsNodB, p.current->runs,
                             p.current->plain.symbols.rate(), p.current->equalized.symbols.rate());
        };
    return sweepCommand(o, mpi, progress);
}

int execute(Options& o, MpiSession& mpi) {
    switch (o.command) {
        case Command::help:
            std::cout << usageText();
            return 0;
        case Command::version:
            std::cout << "wfchain " << WF_VERSION << '\n';
            return 0;
        case Command::setup: {
            wf::VarMilstd v = o.chain.waveform;
            v.nFrames = o.chain.nframe;
            v.seed = o.chain.seed;
            WaveformSummary w = summarize(wf::wfSetup(v));
            if (o.json)
                writeSetupJson(std::cout, v, w);
            else
                printSetup(std::cout, v, w);
            return 0;
        }
        case Command::send: {
            SendRun r = runSend(o.chain);
            if (o.json)
                writeSendJson(std::cout, r);
            else
                printSend(std::cout, r);
            return 0;
        }
        case Command::run: {
            if (o.replaySeed) {
                const std::uint64_t seed = sweepSeed(*o.replaySeed, "replay-of-seed");
                o.chain.seed =
                    runSeed(seed, o.chain.channel, o.chain.EsNodB, o.replayRun, SeedStream::sender);
                o.chain.channelSeed = runSeed(seed, o.chain.channel, o.chain.EsNodB, o.replayRun,
                                              SeedStream::channel);
            }
            ChainResult r = runChain(o.chain);
            if (o.json)
                writeRunJson(std::cout, r);
            else
                printRun(std::cout, r);
            return 0;
        }
        case Command::sweep:
            return sweep(o, mpi);
        case Command::merge:
            return mergeCommand(o);
        case Command::bench: {
            // The largest realistic run unless told otherwise.
            if (!o.given.count("mode")) o.chain.waveform.modointer = "long";
            if (!o.given.count("nframe")) o.chain.nframe = 1;
            BenchResult b = runBench(o.chain, o.reps);
            if (o.json)
                writeBenchJson(std::cout, b);
            else
                printBench(std::cout, b);
            return 0;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Under mpirun every rank parses rank 0's command line; ranks above 0 only take runs.
    MpiSession mpi(argc, argv);
    const std::vector<std::string> args = mpi.sharedArguments(argc, argv);
    std::vector<const char*> argp;
    for (const auto& a : args) argp.push_back(a.c_str());
    if (mpi.rank() > 0) {
        try {
            Options o = parseOptions(static_cast<int>(argp.size()), argp.data());
            const bool sweep = o.command == Command::sweep;
            mpi.serve(o.chain, o.sweep, sweep ? sweepSeed(o.chain.seed, "seed") : 0, sweep);
        } catch (...) {
            static const ChainSettings noSettings;
            static const SweepPlan noPlan;
            mpi.serve(noSettings, noPlan, 0, false);  // rank 0 reports the fault
        }
        return 0;
    }
    try {
        Options o = parseOptions(static_cast<int>(argp.size()), argp.data());
        return execute(o, mpi);
    } catch (const UsageError& e) {
        std::cerr << "wfchain: " << e.what() << "\nTry 'wfchain --help'.\n";
        return 2;
    } catch (const wf::Error& e) {
        std::cerr << "wfchain: " << (e.id().empty() ? "" : e.id() + ": ") << e.message() << '\n';
        return 1;
    } catch (const std::bad_alloc&) {
        std::cerr << "wfchain: " << wf::ids::kOutOfMemory << ": out of memory\n";
        return 1;
    }
}
