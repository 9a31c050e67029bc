// Sweeps spread over MPI ranks. Rank 0 parses the command line and broadcasts it, writes every
// file and report, and hands out runs one at a time to any rank that asks (each rank keeps one
// request per thread in flight); outcomes come back to rank 0, which folds them in run-index
// order like its own threads' (sweep.hpp), so rows do not depend on ranks or threads. Runs
// handed out beyond a point's stopping run are wasted: at most threads + 1 per rank.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sweep.hpp"

namespace wfcli {

class MpiSession {
  public:
    // Starts MPI when the program was launched by mpirun or srun in a build with MPI;
    // otherwise (or without MPI) a session of one rank that does nothing.
    MpiSession(int& argc, char**& argv);
    ~MpiSession();  // rank 0 releases the other ranks; all finalize
    MpiSession(const MpiSession&) = delete;
    MpiSession& operator=(const MpiSession&) = delete;

    int rank() const { return rank_; }
    int size() const { return size_; }

    // Rank 0's command line, the same on every rank.
    std::vector<std::string> sharedArguments(int argc, char** argv) const;

    // A rank above 0: takes runs of this sweep until rank 0 lets it go; `sweep` false when the
    // command line is not a sweep (or was refused: rank 0 reports it), then it only waits.
    void serve(const ChainSettings& base, const SweepPlan& plan, std::uint64_t seed, bool sweep);

    // Rank 0 of several: the ranks as workers of runSweep; null with one rank.
    RemoteWorkers* workers();

    void release();  // rank 0: the other ranks stop (also done on destruction)

  private:
    bool active_ = false;
    bool released_ = false;
    int rank_ = 0, size_ = 1;
    std::unique_ptr<RemoteWorkers> workers_;
};

}  // namespace wfcli
