/*
 * Repeats the chain with the same settings and boils the times down to a median and a best, for
 * each stage and for the whole run. A stage's list only holds times from runs in which it ran.
 */
#include "bench.hpp"

#include <algorithm>
#include <vector>

namespace wfcli {

namespace {

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    std::size_t n = v.size();
    // An even count averages the two middle values: 1, 2, 4, 9 gives 3.
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

}  // namespace

BenchResult runBench(const ChainSettings& settings, std::size_t reps) {
    BenchResult b;
    b.settings = settings;
    // At least one run, because the minimum of chain is dereferenced below without a check for
    // empty.
    b.reps = std::max<std::size_t>(reps, 1);
    std::array<std::vector<double>, kStageCount> times;
    std::vector<double> chain;
    // The runs share their columns, as a sweep thread's runs do.
    ChainWorkspace workspace;
    for (std::size_t k = 0; k < b.reps; ++k) {
        ChainResult r = runChain(settings, workspace);
        for (std::size_t s = 0; s < kStageCount; ++s) {
            // Flags and sizes are overwritten on each pass, so the last run's stay.
            b.stages[s].ran = r.stages[s].ran;
            b.stages[s].size = r.stages[s].size;
            if (r.stages[s].ran) times[s].push_back(r.stages[s].seconds);
        }
        chain.push_back(r.totalSeconds);
        b.airSeconds = r.airSeconds;
        b.streamSymbols = r.send.streamSymbols;
    }
    for (std::size_t s = 0; s < kStageCount; ++s) {
        b.stages[s].median = median(times[s]);
        b.stages[s].best =
            times[s].empty() ? 0 : *std::min_element(times[s].begin(), times[s].end());
    }
    b.chainMedian = median(chain);
    b.chainBest = *std::min_element(chain.begin(), chain.end());
    return b;
}

}  // namespace wfcli
