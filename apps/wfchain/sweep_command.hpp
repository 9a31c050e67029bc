// The sweep and merge commands: files, signals, JSON and the MPI ranks around the engine.
#pragma once

#include "mpi.hpp"
#include "options.hpp"
#include "sweep.hpp"

namespace wfcli {

// Exit code of a sweep ended by SIGINT or SIGTERM (the current point written as partial).
inline constexpr int kInterruptedExit = 130;

// `wfchain sweep` on rank 0 (the other ranks are served by mpi.serve), with the progress line
// on a terminal. Returns the exit code.
int sweepCommand(const Options& o, MpiSession& mpi);

// `wfchain merge A.csv B.csv ...`: the joined sweep to --csv FILE or standard output.
int mergeCommand(const Options& o);

}  // namespace wfcli
