// Timing of every stage and of the whole chain over a few repetitions.
#pragma once

#include <array>
#include <cstddef>

#include "chain.hpp"

namespace wfcli {

struct BenchStage {
    bool ran = false;
    std::size_t size = 0;  // output elements in the stage's unit
    double median = 0;     // seconds
    double best = 0;
};

struct BenchResult {
    ChainSettings settings;
    std::size_t reps = 0;
    std::array<BenchStage, kStageCount> stages{};
    double chainMedian = 0, chainBest = 0;  // seconds for one whole run
    double airSeconds = 0;                  // what the transmitted stream lasts
    std::size_t streamSymbols = 0;
};

BenchResult runBench(const ChainSettings& settings, std::size_t reps);

}  // namespace wfcli
