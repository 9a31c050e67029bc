// wfchain: the waveform's blocks in order on the embedded host, with readable reports,
// error-rate sweeps and a benchmark of every stage.
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <iostream>
#include <new>
#include <sstream>

#include "bench.hpp"
#include "chain.hpp"
#include "core/error.hpp"
#include "json.hpp"
#include "memory_policy.hpp"
#include "mpi.hpp"
#include "options.hpp"
#include "output.hpp"
#include "plot.hpp"
#include "progress.hpp"
#include "report.hpp"
#include "seeds.hpp"
#include "setup/setup.hpp"
#include "sweep.hpp"
#include "sweep_command.hpp"
#include "validate.hpp"

#ifndef WF_VERSION
// Printed by the version command when the build defines no WF_VERSION of its own.
#define WF_VERSION "unknown"
#endif

namespace {

using namespace wfcli;

// Builds the whole text in memory, so a command that throws halfway leaves no partial report on
// the output. The options are taken by non-const reference because a replayed run overwrites the
// seeds in them.
std::string report(Options& o) {
    std::ostringstream os;
    switch (o.command) {
        case Command::setup: {
            // The waveform settings carry their own frame count and seed. The chain's values
            // replace them in this copy, so the setup and the printed settings agree.
            wf::VarMilstd v = o.chain.waveform;
            v.nFrames = o.chain.nframe;
            v.seed = o.chain.seed;
            WaveformSummary w = summarize(wf::wfSetup(v));
            if (o.json)
                writeSetupJson(os, v, w);
            else
                printSetup(os, v, w);
            break;
        }
        case Command::send: {
            SendRun r = runSend(o.chain);
            if (o.json)
                writeSendJson(os, r);
            else
                printSend(os, r);
            break;
        }
        case Command::run: {
            // Without a sweep seed the run number would have no effect, so it is refused instead
            // of being dropped silently.
            if (!o.replaySeed && o.given.count("run"))
                throw UsageError("--run is the run that --replay-of-seed replays: give both");
            if (o.replaySeed && o.given.count("seed"))
                throw UsageError(
                    "--replay-of-seed and --seed cannot be given together (the run's own seeds "
                    "replace both)");
            if (o.replaySeed) {
                // The seeds that run --run of the sweep point had under the sweep's seed.
                const auto seed = static_cast<std::uint64_t>(*o.replaySeed);
                // Both seeds come from the same sweep seed, channel, Es/N0 and run number and
                // differ only in the stream. Channel and Es/N0 must therefore be those of the
                // sweep point, or other seeds result.
                o.chain.seed =
                    runSeed(seed, o.chain.channel, o.chain.EsNodB, o.replayRun, SeedStream::sender);
                o.chain.channelSeed = runSeed(seed, o.chain.channel, o.chain.EsNodB, o.replayRun,
                                              SeedStream::channel);
            }
            ChainResult r = runChain(o.chain);
            if (o.json)
                writeRunJson(os, r);
            else
                printRun(os, r);
            break;
        }
        case Command::bench: {
            BenchResult b = runBench(o.chain, o.reps);
            if (o.json)
                writeBenchJson(os, b);
            else
                printBench(os, b);
            break;
        }
        default:
            break;
    }
    return os.str();
}

// Returns the process's exit status. The order matters: help, version, plot and merge leave before
// validateCommand, and the bench defaults are set before it so that it sees the settings that will
// be used.
int execute(Options& o, MpiSession& mpi) {
    Output out;
    switch (o.command) {
        case Command::help:
            out.write(o.helpTopic ? usageText(*o.helpTopic) : usageText());
            return 0;
        case Command::version:
            out.write(std::string("wfchain ") + WF_VERSION + "\n");
            return 0;
        default:
            break;
    }
    if (o.command == Command::plot) {
        drawPlot(o.plot);
        return 0;
    }
    if (o.command == Command::bench) {
        // The largest realistic run unless told otherwise.
        if (!o.given.count("mode")) o.chain.waveform.modointer = "long";
        if (!o.given.count("nframe")) o.chain.nframe = 1;
    }
    if (o.command == Command::merge) return mergeCommand(o);
    validateCommand(o);
    // The blocks accept S = 1, but one sample a symbol is below the pulse's Nyquist rate.
    if (o.command != Command::setup && o.command != Command::send &&
        o.chain.shaping.oversamplingFactor < 2)
        std::cerr << "wfchain: warning: --oversampling below 2 samples per symbol aliases the "
                     "root-raised-cosine pulse (intersymbol interference about -11 dB at S = 1): "
                     "error rates are far above those of S >= 2\n";
    // The sweep is the one command here that gets the MPI session, and it returns its own status.
    // What is left goes through report, which finishes before anything is written.
    if (o.command == Command::sweep) return sweepCommand(o, mpi);
    out.write(report(o));
    return 0;
}

// An empty id drops its prefix: id "a" with message "b" prints "wfchain: a: b", without an id
// "wfchain: b".
void printError(const std::string& id, const std::string& message) {
    std::cerr << "wfchain: " << (id.empty() ? "" : id + ": ") << message << '\n';
}

}  // namespace

int main(int argc, char** argv) {
    // Comes first because the allocator's thresholds affect only what is allocated or freed after
    // they are set.
    wfcli::keepFreedMemory();
    // Under mpirun every rank parses rank 0's command line; ranks above 0 only take runs.
    MpiSession mpi(argc, argv);
    const std::vector<std::string> args = mpi.sharedArguments(argc, argv);
    // These pointers refer into the strings of args, which must stay alive and unchanged while the
    // options are parsed.
    std::vector<const char*> argp;
    for (const auto& a : args) argp.push_back(a.c_str());
    if (mpi.rank() > 0) {
        static const ChainSettings noSettings;
        static const SweepPlan noPlan;
        try {
            Options o = parseOptions(static_cast<int>(argp.size()), argp.data());
            // A plan with complaints, or another command, makes this false, and the rank then just
            // waits for rank 0's stop message.
            const bool sweep = o.command == Command::sweep && checkPlan(o.sweep).empty();
            if (sweep) validateCommand(o);
            mpi.serve(o.chain, o.sweep, static_cast<std::uint64_t>(o.chain.seed), sweep);
        } catch (...) {
            mpi.serve(noSettings, noPlan, 0, false);  // rank 0 reports the fault
        }
        // Status 0 even after a fault, as rank 0 reports it. Returning also destroys the session,
        // which finalizes MPI on this rank.
        return 0;
    }
    // Each handler returns normally, so the session's destructor still runs and releases ranks
    // that wait in serve. Status 2 means wrong usage, 1 any other failure.
    try {
        Options o = parseOptions(static_cast<int>(argp.size()), argp.data());
        return execute(o, mpi);
    } catch (const UsageError& e) {
        std::cerr << "wfchain: " << e.what() << "\nTry 'wfchain --help'.\n";
        return 2;
    } catch (const wf::Error& e) {
        const wf::Error shown = inCommandLineTerms(e);
        printError(shown.id(), shown.message());
        return 1;
    } catch (const std::bad_alloc&) {
        // This handler has to stand before the one for std::exception, its base class, which would
        // otherwise report an internal error.
        printError(wf::ids::kOutOfMemory, "out of memory");
        return 1;
    } catch (const std::exception& e) {
        printError(wf::ids::kInternal, e.what());
        return 1;
    } catch (...) {
        // Catches what does not derive from std::exception. Uncaught, it would end the process
        // through std::terminate, possibly without unwinding the session.
        printError(wf::ids::kInternal, "an unexpected exception");
        return 1;
    }
}
