// The reports as JSON, for scripts: the same figures as the text reports.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string_view>
#include <vector>

#include "bench.hpp"
#include "chain.hpp"

namespace wfcli {

// A small streaming writer: indented output, commas and string escapes handled; NaN and
// infinities are written as null.
class JsonWriter {
  public:
    explicit JsonWriter(std::ostream& os) : os_(os) {}
    JsonWriter& beginObject();
    JsonWriter& endObject();
    JsonWriter& beginArray();
    JsonWriter& endArray();
    JsonWriter& key(std::string_view k);
    JsonWriter& number(double x);
    JsonWriter& integer(std::int64_t x);
    JsonWriter& string(std::string_view s);
    JsonWriter& boolean(bool b);
    JsonWriter& null();

  private:
    JsonWriter& open(char bracket);   // { or [
    JsonWriter& close(char bracket);  // } or ], a newline after the outermost
    void beforeValue();
    void newline();
    void quote(std::string_view s);
    std::ostream& os_;
    std::vector<bool> hasItems_;  // one entry per open object or array
    bool afterKey_ = false;
};

void writeSetupJson(std::ostream& os, const wf::VarMilstd& settings, const WaveformSummary& w);
void writeSendJson(std::ostream& os, const SendRun& r);
void writeRunJson(std::ostream& os, const ChainResult& r);
void writeBenchJson(std::ostream& os, const BenchResult& b);

}  // namespace wfcli
