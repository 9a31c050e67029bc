/*
 * Spreads the runs of a sweep over the ranks of an MPI job. Rank 0 hands out single runs and
 * collects their outcomes, while each worker rank computes them on its own threads. A worker's
 * message is both the result of its last run and the request for another, so the flow regulates
 * itself until rank 0 sends the stop message. On a worker rank one thread makes the MPI calls and
 * exchanges jobs and results with the others through locked queues. Built without WF_MPI, the same
 * interface describes one process with no remote workers.
 */
#include "mpi.hpp"

#include <bit>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "core/error.hpp"

#ifdef WF_MPI
#include <mpi.h>
#endif

namespace wfcli {

#ifdef WF_MPI

namespace {

// With separate tags rank 0 can probe for requests alone and fetch a failure text only when a
// request announces one.
enum Tag : int { kRequest = 1, kFailureText = 2, kJob = 3, kStop = 4 };

// A request from a worker thread, carrying the outcome of its last run if it had one:
// [has result, point sequence, run, failed, sync off, lock class, errors and totals of each
// path's six counts].
constexpr int kCountsAt = 6;
constexpr int kRequestLength = kCountsAt + static_cast<int>(kPathCount * kMetricCount * 2);
using RequestMsg = std::array<std::uint64_t, kRequestLength>;
// [point sequence, channel index, Es/N0 bits, run].
using JobMsg = std::array<std::uint64_t, 4>;

// Fills the slots from 4 on; the caller sets 0 to 3. unpack must read in the same order, errors
// before total for each count.
void pack(const RunOutcome& o, RequestMsg& m) {
    m[4] = o.syncOff;
    m[5] = static_cast<std::uint64_t>(o.lock);
    std::size_t k = kCountsAt;
    for (const auto& p : o.paths)
        for (std::size_t i = 0; i < kMetricCount; ++i) {
            m[k++] = metricCount(p, i).errors;
            m[k++] = metricCount(p, i).total;
        }
}

RunOutcome unpack(const RequestMsg& m) {
    RunOutcome o;
    o.syncOff = m[4] != 0;
    // A number beyond the last class is taken as lost instead of being cast to a value the enum
    // does not have.
    o.lock = m[5] <= static_cast<std::uint64_t>(wf::LockClass::lost)
                 ? static_cast<wf::LockClass>(m[5])
                 : wf::LockClass::lost;
    std::size_t k = kCountsAt;
    for (auto& p : o.paths)
        for (std::size_t i = 0; i < kMetricCount; ++i) {
            metricCount(p, i).errors = m[k++];
            metricCount(p, i).total = m[k++];
        }
    return o;
}

// The polling loops sleep here when idle. They cannot block in a receive, because they also have a
// deadline or a result queue to watch.
void pause() {
    std::this_thread::sleep_for(std::chrono::microseconds(500));
}

// Rank 0's side. The list of waiting ranks outlives a call of serve, so threads left idle at the
// end of one point get the first runs of the next.
class Coordinator : public RemoteWorkers {
  public:
    explicit Coordinator(int size) : size_(size) {}
    unsigned ranks() const override { return static_cast<unsigned>(size_); }

    // Works for at most about the given time, or until the point is finished, and then returns to
    // the caller. The sequence number ties results to their point.
    void serve(PointWork& work, std::size_t sequence, std::size_t channelIndex, double EsNodB,
               std::chrono::milliseconds wait) override {
        const auto until = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < until && !work.finished()) {
            bool busy = false;
            int flag = 0;
            MPI_Status st;
            // Takes in all requests that have arrived before handing out runs, so finished work is
            // recorded first.
            while (MPI_Iprobe(MPI_ANY_SOURCE, kRequest, MPI_COMM_WORLD, &flag, &st) ==
                       MPI_SUCCESS &&
                   flag) {
                busy = true;
                RequestMsg m{};
                MPI_Recv(m.data(), kRequestLength, MPI_UINT64_T, st.MPI_SOURCE, kRequest,
                         MPI_COMM_WORLD, MPI_STATUS_IGNORE);
                std::string text;
                if (m[3]) {
                    MPI_Status ts;
                    // This may block, but the worker sends the text right after its request. MPI
                    // keeps messages of one sender and tag in order, so the text belongs to this
                    // request. The probe supplies the length, as no terminator is sent.
                    MPI_Probe(st.MPI_SOURCE, kFailureText, MPI_COMM_WORLD, &ts);
                    int n = 0;
                    MPI_Get_count(&ts, MPI_CHAR, &n);
                    text.resize(static_cast<std::size_t>(std::max(n, 0)));
                    MPI_Recv(text.data(), n, MPI_CHAR, st.MPI_SOURCE, kFailureText, MPI_COMM_WORLD,
                             MPI_STATUS_IGNORE);
                }
                // A first request carries no result, and a late one may belong to an earlier
                // point: while point 6 is served, a result of point 5 is not counted. Either way
                // the sender is queued for new work below.
                if (m[0] && m[1] == sequence) {
                    if (m[3])
                        work.fail(std::make_exception_ptr(
                            wf::Error(wf::ids::kRemoteRun, "rank " + std::to_string(st.MPI_SOURCE) +
                                                               ", run " + std::to_string(m[2]) +
                                                               ": " + text)));
                    else
                        work.record(m[2], unpack(m));
                }
                pending_.push_back(st.MPI_SOURCE);
            }
            while (!pending_.empty()) {
                // When the point has no run to give, the ranks stay in the list for a later call.
                auto run = work.claim();
                if (!run) break;
                // Es/N0 travels as its bit pattern, so the worker gets exactly the same double.
                // The order of the fields is the one work reads by index.
                JobMsg job{sequence, channelIndex, std::bit_cast<std::uint64_t>(EsNodB), *run};
                MPI_Send(job.data(), 4, MPI_UINT64_T, pending_.front(), kJob, MPI_COMM_WORLD);
                pending_.pop_front();
                busy = true;
            }
            if (!busy) pause();
        }
    }

  private:
    int size_;
    std::deque<int> pending_;  // ranks waiting for a run, one entry per idle thread
};

// The threads of a worker rank and the queues between them and the rank's MPI thread.
class WorkerRank {
  public:
    // Keeps references to the settings and the plan, which must outlive run.
    WorkerRank(const ChainSettings& base, const SweepPlan& plan, std::uint64_t seed)
        : base_(base), plan_(plan), seed_(seed) {}

    void run() {
        // One request more than threads: a thread that finishes finds its next run waiting.
        const unsigned threads = std::max(1u, plan_.threads);
        // With 4 threads 5 requests go out. Each result later counts as a new request, so the
        // number stays at 5.
        for (unsigned t = 0; t <= threads; ++t) {
            RequestMsg m{};
            MPI_Send(m.data(), kRequestLength, MPI_UINT64_T, 0, kRequest, MPI_COMM_WORLD);
        }
        std::vector<std::thread> pool;
        for (unsigned t = 0; t < threads; ++t) pool.emplace_back([this] { work(); });
        for (;;) {
            bool busy = false;
            int flag = 0;
            MPI_Status st;
            MPI_Iprobe(0, MPI_ANY_TAG, MPI_COMM_WORLD, &flag, &st);
            if (flag) {
                busy = true;
                // Stop ends the loop at once: queued jobs and unsent results are dropped, but a
                // run in progress is finished before the join.
                if (st.MPI_TAG == kStop) {
                    MPI_Recv(nullptr, 0, MPI_BYTE, 0, kStop, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
                    break;
                }
                JobMsg job{};
                MPI_Recv(job.data(), 4, MPI_UINT64_T, 0, st.MPI_TAG, MPI_COMM_WORLD,
                         MPI_STATUS_IGNORE);
                std::lock_guard lock(mutex_);
                jobs_.push_back(job);
                changed_.notify_one();
            }
            // The results are swapped out under the lock and sent without it, so a slow send does
            // not hold up the worker threads.
            std::deque<std::pair<RequestMsg, std::string>> out;
            {
                std::lock_guard lock(mutex_);
                out.swap(results_);
            }
            for (auto& [m, text] : out) {
                busy = true;
                // The request has to go before its text, because rank 0 looks for the text only
                // after reading the failure flag.
                MPI_Send(m.data(), kRequestLength, MPI_UINT64_T, 0, kRequest, MPI_COMM_WORLD);
                if (m[3])
                    MPI_Send(text.data(), static_cast<int>(text.size()), MPI_CHAR, 0, kFailureText,
                             MPI_COMM_WORLD);
            }
            if (!busy) pause();
        }
        {
            // Set under the mutex, so a thread between testing the condition and falling asleep
            // cannot miss it.
            std::lock_guard lock(mutex_);
            stop_ = true;
            changed_.notify_all();
        }
        // Destroying a thread that was not joined would terminate the process.
        for (auto& t : pool) t.join();
    }

  private:
    void work() {
        for (;;) {
            JobMsg job;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
                if (stop_) return;
                job = jobs_.front();
                jobs_.pop_front();
            }
            // The header repeats the job's sequence and run, by which rank 0 files the outcome.
            // The failure flag in slot 3 starts at 0.
            RequestMsg m{};
            m[0] = 1;
            m[1] = job[0];
            m[2] = job[3];
            std::string text;
            try {
                if (job[1] >= kChannels.size())
                    wf::raise(wf::ids::kRemoteRun, "unknown channel index");
                // All inputs come from the job, the settings and the plan; no rank or thread
                // number enters the run.
                pack(runOnce(base_, kChannels[job[1]].name, std::bit_cast<double>(job[2]), seed_,
                             job[3], plan_.pathSet()),
                     m);
            } catch (const wf::Error& e) {
                // A failed run is still reported, so rank 0 learns of it and the thread keeps
                // asking for work. Leaving the thread, the exception would end the process.
                m[3] = 1;
                text = (e.id().empty() ? "" : e.id() + ": ") + e.message();
            } catch (const std::exception& e) {
                m[3] = 1;
                text = e.what();
            }
            std::lock_guard lock(mutex_);
            results_.emplace_back(m, std::move(text));
        }
    }

    const ChainSettings& base_;
    const SweepPlan& plan_;
    const std::uint64_t seed_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<JobMsg> jobs_;
    std::deque<std::pair<RequestMsg, std::string>> results_;
    bool stop_ = false;
};

// Only the presence of a variable counts, so PMI_RANK=0 qualifies too. A plain start finds none
// and does not initialize MPI.
bool launchedByMpi() {
    for (const char* v : {"OMPI_COMM_WORLD_SIZE", "PMIX_RANK", "PMI_RANK", "PMI_SIZE"})
        if (std::getenv(v)) return true;
    return false;
}

}  // namespace

MpiSession::MpiSession(int& argc, char**& argv) {
    if (!launchedByMpi()) return;
    int provided = 0;
    if (MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided) != MPI_SUCCESS) return;
    // Set only after MPI has started, since the destructor finalizes MPI exactly when this is
    // true.
    active_ = true;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank_);
    MPI_Comm_size(MPI_COMM_WORLD, &size_);
    if (rank_ == 0 && size_ > 1) workers_ = std::make_unique<Coordinator>(size_);
}

MpiSession::~MpiSession() {
    if (!active_) return;
    // The stop messages go out before finalizing, as worker ranks reach their own MPI_Finalize
    // only once serve returns.
    release();
    MPI_Finalize();
}

// The broadcasts are collective, so every rank has to make this call. The length goes first so
// that the others can size their buffers.
std::vector<std::string> MpiSession::sharedArguments(int argc, char** argv) const {
    std::vector<std::string> args(argv, argv + argc);
    if (!active_ || size_ == 1) return args;
    std::string packed;
    if (rank_ == 0)
        for (const auto& a : args) packed += a + '\0';
    unsigned long long n = packed.size();
    MPI_Bcast(&n, 1, MPI_UNSIGNED_LONG_LONG, 0, MPI_COMM_WORLD);
    packed.resize(n);
    MPI_Bcast(packed.data(), static_cast<int>(n), MPI_CHAR, 0, MPI_COMM_WORLD);
    args.clear();
    // "wfchain" and "sweep" pack into 14 bytes, each ending in a NUL. The first ends at 7, the
    // second starts at 8 and ends at 13, and 14 stops the loop. Empty arguments survive as a lone
    // NUL.
    for (std::size_t at = 0; at < packed.size();) {
        std::size_t end = packed.find('\0', at);
        args.push_back(packed.substr(at, end - at));
        at = end + 1;
    }
    return args;
}

void MpiSession::serve(const ChainSettings& base, const SweepPlan& plan, std::uint64_t seed,
                       bool sweep) {
    if (!active_ || rank_ == 0) return;
    if (sweep) {
        WorkerRank(base, plan, seed).run();
        return;
    }
    // With no sweep to work on, the rank blocks here until rank 0 releases it.
    MPI_Recv(nullptr, 0, MPI_BYTE, 0, kStop, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
}

// Null unless this is rank 0 of a job with more than one rank. The session keeps ownership.
RemoteWorkers* MpiSession::workers() {
    return workers_.get();
}

void MpiSession::release() {
    // The flag makes a second call harmless, such as the destructor's after an explicit release;
    // each worker expects a single stop message.
    if (!active_ || rank_ != 0 || released_) return;
    released_ = true;
    for (int r = 1; r < size_; ++r) MPI_Send(nullptr, 0, MPI_BYTE, r, kStop, MPI_COMM_WORLD);
}

#else  // one process

MpiSession::MpiSession(int&, char**&) {}
MpiSession::~MpiSession() = default;
std::vector<std::string> MpiSession::sharedArguments(int argc, char** argv) const {
    return {argv, argv + argc};
}
void MpiSession::serve(const ChainSettings&, const SweepPlan&, std::uint64_t, bool) {}
// Null, as for an MPI job with a single rank, so callers need no separate case for this build.
RemoteWorkers* MpiSession::workers() {
    return nullptr;
}
void MpiSession::release() {}

#endif

}  // namespace wfcli
