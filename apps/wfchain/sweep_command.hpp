// The sweep and merge commands: files, signals, JSON and the MPI ranks around the engine.
#pragma once

#include "mpi.hpp"
#include "options.hpp"
#include "sweep.hpp"

namespace wfcli {

// Exit code of a sweep ended by SIGINT or SIGTERM (the current point written as partial).
inline constexpr int kInterruptedExit = 130;

// `wfchain sweep` on rank 0 (the other ranks are served by mpi.serve). Returns the exit code.
int sweepCommand(const Options& o, MpiSession& mpi, const ProgressFn& progress);

// `wfchain merge A.csv B.csv ...`: the joined sweep to --csv FILE or standard output.
int mergeCommand(const Options& o);

// The seed of the sweep or the replay: a whole number 0 .. 2^32 - 1, else UsageError.
std::uint64_t sweepSeed(double seed, const char* option);

}  // namespace wfcli
