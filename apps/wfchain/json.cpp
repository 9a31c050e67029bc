#include "json.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ostream>

#include "report.hpp"

#ifndef WF_VERSION
#define WF_VERSION "unknown"
#endif

namespace wfcli {

void JsonWriter::newline() {
    os_ << '\n';
    for (std::size_t i = 0; i < hasItems_.size(); ++i) os_ << "  ";
}

void JsonWriter::beforeValue() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (!hasItems_.empty()) {
        if (hasItems_.back()) os_ << ',';
        hasItems_.back() = true;
        newline();
    }
}

JsonWriter& JsonWriter::open(char bracket) {
    beforeValue();
    os_ << bracket;
    hasItems_.push_back(false);
    return *this;
}

JsonWriter& JsonWriter::close(char bracket) {
    const bool items = hasItems_.back();
    hasItems_.pop_back();
    if (items) newline();
    os_ << bracket;
    if (hasItems_.empty()) os_ << '\n';
    return *this;
}

JsonWriter& JsonWriter::beginObject() {
    return open('{');
}
JsonWriter& JsonWriter::endObject() {
    return close('}');
}
JsonWriter& JsonWriter::beginArray() {
    return open('[');
}
JsonWriter& JsonWriter::endArray() {
    return close(']');
}

JsonWriter& JsonWriter::key(std::string_view k) {
    beforeValue();
    quote(k);
    os_ << ": ";
    afterKey_ = true;
    return *this;
}

JsonWriter& JsonWriter::number(double x) {
    if (!std::isfinite(x)) return null();
    beforeValue();
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x);
    os_.write(buf, end - buf);
    return *this;
}

JsonWriter& JsonWriter::integer(std::int64_t x) {
    beforeValue();
    os_ << x;
    return *this;
}

JsonWriter& JsonWriter::string(std::string_view s) {
    beforeValue();
    quote(s);
    return *this;
}

void JsonWriter::quote(std::string_view s) {
    os_ << '"';
    for (unsigned char c : s) {
        switch (c) {
            case '"':
                os_ << "\\\"";
                break;
            case '\\':
                os_ << "\\\\";
                break;
            case '\n':
                os_ << "\\n";
                break;
            case '\t':
                os_ << "\\t";
                break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    os_ << buf;
                } else {
                    os_ << c;  // UTF-8 passes through unchanged
                }
        }
    }
    os_ << '"';
}

JsonWriter& JsonWriter::boolean(bool b) {
    beforeValue();
    os_ << (b ? "true" : "false");
    return *this;
}

JsonWriter& JsonWriter::null() {
    beforeValue();
    os_ << "null";
    return *this;
}

namespace {

void numbers(JsonWriter& j, std::string_view k, const wf::RVec& v) {
    j.key(k).beginArray();
    for (double x : v) j.number(x);
    j.endArray();
}

void segments(JsonWriter& j, std::string_view k, const std::vector<Segment>& segs) {
    j.key(k).beginArray();
    for (const auto& s : segs)
        j.beginObject()
            .key("what")
            .string(s.what)
            .key("first")
            .integer(static_cast<std::int64_t>(s.first))
            .key("last")
            .integer(static_cast<std::int64_t>(s.last))
            .endObject();
    j.endArray();
}

void header(JsonWriter& j, std::string_view command) {
    j.key("program")
        .string("wfchain")
        .key("version")
        .string(WF_VERSION)
        .key("command")
        .string(command);
}

void waveformSettings(JsonWriter& j, const wf::VarMilstd& v) {
    j.key("mode").string(v.modointer).key("K").number(v.codLength).key("M").number(v.M);
    j.key("N_tlc").number(v.N_tlc).key("N_fixa").number(v.N_fixa);
}

void settings(JsonWriter& j, const ChainSettings& s) {
    j.key("settings").beginObject();
    waveformSettings(j, s.waveform);
    j.key("nframe").number(s.nframe).key("seed").number(s.seed);
    j.key("rolloff").number(s.shaping.rolloffFactor).key("pulseDelay").number(s.shaping.pulseDelay);
    j.key("oversampling").number(s.shaping.oversamplingFactor).key("channel").string(s.channel);
    j.key("EsNodB").number(s.EsNodB).key("channelSeed").number(s.channelSeed);
    j.endObject();
}

void waveform(JsonWriter& j, const wf::VarMilstd& v, const WaveformSummary& w) {
    j.key("waveform").beginObject();
    j.key("symbolRate").number(w.symbolRate).key("bitsToSym").number(w.bitsToSym);
    j.key("dataFramesPerInter").number(w.dataFramesPerInter);
    j.key("interLength").number(w.interLength).key("inputBitsPerInter").number(w.inputBitsPerInter);
    j.key("interIncrement").number(w.interIncrement).key("codeRate").number(w.codeRate);
    j.key("codLength").number(w.codLength);
    numbers(j, "genPolinomials", w.genPolinomials);
    numbers(j, "puncturingMask", w.puncturingMask);
    j.key("repFactor").number(w.repFactor).key("dataLength").number(w.dataLength);
    j.key("probeLength").number(w.probeLength).key("preambleLength").number(w.preambleLength);
    segments(j, "preambleLayout", preambleLayout(v, w));
    numbers(j, "firstScrambler", w.firstScrambler);
    numbers(j, "firstInterTable", w.firstInterTable);
    j.endObject();
}

void sender(JsonWriter& j, const WaveformSummary& w, const SendSummary& s) {
    j.key("sender").beginObject();
    j.key("dataBits").integer(s.dataBits).key("codedBits").integer(s.codedBits);
    j.key("interleavedBits").integer(s.interleavedBits).key("dataSymbols").integer(s.dataSymbols);
    j.key("dataFrames").integer(s.dataFrames).key("streamSymbols").integer(s.streamSymbols);
    j.key("knownSymbols").integer(s.knownSymbols);
    j.key("shiftedProbesAfter").beginArray();
    for (auto f : s.shiftedAfter) j.integer(static_cast<std::int64_t>(f));
    j.endArray();
    segments(j, "streamLayout", streamLayout(w, s));
    j.endObject();
}

void count(JsonWriter& j, std::string_view k, const Count& c) {
    j.key(k).beginObject();
    j.key("errors").integer(c.errors).key("total").integer(c.total).key("rate").number(c.rate());
    j.endObject();
}

void path(JsonWriter& j, std::string_view k, const PathCounts& p) {
    j.key(k).beginObject();
    count(j, "symbols", p.symbols);
    count(j, "codedBits", p.coded);
    count(j, "decodedHard", p.hard);
    count(j, "decodedSoft", p.soft);
    j.endObject();
}

}  // namespace

void writeSetupJson(std::ostream& os, const wf::VarMilstd& v, const WaveformSummary& w) {
    JsonWriter j(os);
    j.beginObject();
    header(j, "setup");
    j.key("settings").beginObject();
    waveformSettings(j, v);
    j.endObject();
    waveform(j, v, w);
    j.endObject();
}

void writeSendJson(std::ostream& os, const SendRun& r) {
    JsonWriter j(os);
    j.beginObject();
    header(j, "send");
    settings(j, r.settings);
    waveform(j, r.settings.waveform, r.waveform);
    sender(j, r.waveform, r.send);
    j.key("seconds").beginObject();
    j.key("setup").number(r.setupSeconds).key("send").number(r.sendSeconds);
    j.endObject();
    j.endObject();
}

void writeRunJson(std::ostream& os, const ChainResult& r) {
    JsonWriter j(os);
    j.beginObject();
    header(j, "run");
    settings(j, r.settings);
    waveform(j, r.settings.waveform, r.waveform);
    sender(j, r.waveform, r.send);
    j.key("channel").beginObject();
    j.key("delaySamples").integer(r.channelDelay).key("ED").number(r.ED).key("RER").number(r.RER);
    j.endObject();
    j.key("stages").beginArray();
    for (const auto& info : kStages) {
        const StageRecord& st = r.stage(info.id);
        j.beginObject().key("stage").string(info.key).key("ran").boolean(st.ran);
        j.key("size").integer(st.size).key("unit").string(info.unit);
        j.key("seconds").number(st.seconds).endObject();
    }
    j.endArray();
    j.key("sync").beginObject();
    if (r.frameStart)
        j.key("frameStart").number(*r.frameStart);
    else
        j.key("frameStart").null();
    j.key("expectedPath1").number(r.expectedPath1).key("expectedPath2").number(r.expectedPath2);
    j.key("lock").string(r.lockDescription());
    j.endObject();
    j.key("errors").beginObject();
    path(j, "plain", r.plain);
    path(j, "equalized", r.equalized);
    j.endObject();
    j.key("airSeconds").number(r.airSeconds).key("totalSeconds").number(r.totalSeconds);
    j.endObject();
}

void writeBenchJson(std::ostream& os, const BenchResult& b) {
    JsonWriter j(os);
    j.beginObject();
    header(j, "bench");
    settings(j, b.settings);
    j.key("reps").integer(b.reps);
    j.key("stages").beginArray();
    for (const auto& info : kStages) {
        const BenchStage& st = b.stages[static_cast<std::size_t>(info.id)];
        if (!st.ran) continue;
        j.beginObject().key("stage").string(info.key).key("size").integer(st.size);
        j.key("unit").string(info.unit).key("medianSeconds").number(st.median);
        j.key("bestSeconds").number(st.best);
        j.key("perSecond").number(st.median > 0 ? st.size / st.median : 0).endObject();
    }
    j.endArray();
    j.key("chainMedianSeconds").number(b.chainMedian).key("chainBestSeconds").number(b.chainBest);
    j.key("streamSymbols").integer(b.streamSymbols).key("airSeconds").number(b.airSeconds);
    j.key("realTimeFactor").number(b.chainMedian > 0 ? b.airSeconds / b.chainMedian : 0);
    j.endObject();
}

}  // namespace wfcli
