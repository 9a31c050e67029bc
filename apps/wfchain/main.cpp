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
#include "options.hpp"
#include "plot.hpp"
#include "report.hpp"
#include "setup/setup.hpp"
#include "sweep.hpp"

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
                 "\r\033[Kpoint %zu/%zu  %s %g dB  runs %zu/%zu  %s errors %zu/%zu  "
                 "elapsed %s  remaining %s",
                 p.point + 1, p.points, r.channel.c_str(), r.EsNodB, r.runs, p.maxRuns,
                 stopPathName(r.stopPath), r.stopCounts().symbols.errors, p.targetErrors,
                 duration(p.elapsed).c_str(), duration(p.remaining).c_str());
    std::fflush(stderr);
}

int sweep(const Options& o) {
    if (!wf::isWhole(o.chain.seed) || o.chain.seed < 0 || o.chain.seed > 4294967295.0)
        throw UsageError("--seed of a sweep must be a whole number from 0 to 4294967295");
    const auto seed = static_cast<std::uint64_t>(o.chain.seed);

    std::ofstream file;
    if (!o.csvPath.empty()) {
        file.open(o.csvPath);
        if (!file) wf::raise("wfchain:csv", "Cannot write \"" + o.csvPath + "\".");
    }
    std::ostream& csv = o.csvPath.empty() ? std::cout : file;
    writeCsvHeader(csv, o.commandLine, o.chain, o.sweep, seed);

    const bool tty = o.progress && isatty(fileno(stderr));
    ProgressFn progress;
    if (tty) progress = showProgress;
    auto onPoint = [&](const PointResult& p) {
        writeCsvRow(csv, p);
        if (tty)
            std::fprintf(stderr,
                         "\r\033[K%s %g dB: %zu run(s), SER %.3e plain, %.3e equalized, %s\n",
                         p.channel.c_str(), p.EsNodB, p.runs, p.plain.symbols.rate(),
                         p.equalized.symbols.rate(), duration(p.seconds).c_str());
    };
    runSweep(o.chain, o.sweep, seed, progress, onPoint);
    if (!csv) wf::raise("wfchain:csv", "Writing the CSV failed.");
    return 0;
}

int execute(Options& o) {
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
            ChainResult r = runChain(o.chain);
            if (o.json)
                writeRunJson(std::cout, r);
            else
                printRun(std::cout, r);
            return 0;
        }
        case Command::sweep:
            return sweep(o);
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
    try {
        if (argc > 1 && std::string(argv[1]) == "plot")
            return runPlot(std::vector<std::string>(argv + 2, argv + argc));
        Options o = parseOptions(argc, argv);
        return execute(o);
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
