// The reports as JSON, for scripts: the same figures as the text reports, names with units.
#pragma once

#include <iosfwd>
#include <nlohmann/json.hpp>
#include <string>

#include "bench.hpp"
#include "chain.hpp"

namespace wfcli {

using Json = nlohmann::ordered_json;  // keys in the order they are written

// A number as JSON: whole values as integers, NaN and infinities, which JSON lacks, as the
// strings "NaN", "Infinity" and "-Infinity" so that a reader can tell them apart.
Json jsonNumber(double x);

// Two-space indented text with a final newline; bytes that are not UTF-8 are replaced.
std::string jsonText(const Json& j);

Json setupJson(const wf::VarMilstd& settings, const WaveformSummary& w);
Json sendJson(const SendRun& r);
Json runJson(const ChainResult& r);
Json benchJson(const BenchResult& b);

void writeSetupJson(std::ostream& os, const wf::VarMilstd& settings, const WaveformSummary& w);
void writeSendJson(std::ostream& os, const SendRun& r);
void writeRunJson(std::ostream& os, const ChainResult& r);
void writeBenchJson(std::ostream& os, const BenchResult& b);

}  // namespace wfcli
