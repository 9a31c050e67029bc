// Reports a person reads: the waveform summary, the stream layout, one run, the bench.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

#include "bench.hpp"
#include "chain.hpp"

namespace wfcli {

// A stretch of symbols, 1-based and inclusive.
struct Segment {
    std::string what;
    std::size_t first = 0;
    std::size_t last = 0;
};

// TLC section, then the fixed, count and mode subsections of every superframe.
std::vector<Segment> preambleLayout(const wf::VarMilstd& settings, const WaveformSummary& w);

// Preamble, probe 0, then every data frame and the probe after it.
std::vector<Segment> streamLayout(const WaveformSummary& w, const SendSummary& s);

// The noise the channel adds per complex sample, 10^(-EsNodB/10); 0 with no channel.
double channelNoiseVariance(const ChainSettings& s);

void printSetup(std::ostream& os, const wf::VarMilstd& settings, const WaveformSummary& w);
void printSend(std::ostream& os, const SendRun& r);
void printRun(std::ostream& os, const ChainResult& r);
void printBench(std::ostream& os, const BenchResult& b);

}  // namespace wfcli
