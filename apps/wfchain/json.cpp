/*
 * Builds one JSON document per command (setup, send, run, bench) and writes it as text. Each
 * builder starts from the common header and adds sections made by the shared helpers, so the same
 * section has the same keys in the documents that carry it. Measured and derived reals go through
 * jsonNumber, because JSON has no form for NaN or infinity. The write functions only serialize
 * what the builders return, so the documents can also be had without a stream.
 */
#include "json.hpp"

#include <cmath>
#include <ostream>
#include <type_traits>

#include "report.hpp"
#include "setup/schema.hpp"

#ifndef WF_VERSION
// Used when the build does not define the version; it ends up in the header of each document.
#define WF_VERSION "unknown"
#endif

namespace wfcli {

namespace {

// Starting from an explicit array makes an empty table come out as [] and not as null.
Json numbers(const wf::RVec& v) {
    Json a = Json::array();
    for (double x : v) a.push_back(jsonNumber(x));
    return a;
}

// Each braced list turns into an object, not a nested array, because all its elements are pairs
// that begin with a string.
Json segments(const std::vector<Segment>& segs) {
    Json a = Json::array();
    for (const auto& s : segs)
        a.push_back({{"what", s.what}, {"first", s.first}, {"last", s.last}});
    return a;
}

// Returns an object the builders go on adding keys to.
Json header(const char* command) {
    return {{"program", "wfchain"}, {"version", WF_VERSION}, {"command", command}};
}

// Writes into the caller's object, so the setup document, which has no chain settings, shares
// these keys with the full settings of the others.
void waveformSettings(Json& j, const wf::VarMilstd& v) {
    j["mode"] = v.modointer;
    j["K"] = jsonNumber(v.codLength);
    j["M"] = jsonNumber(v.M);
    j["N_tlc"] = jsonNumber(v.N_tlc);
    j["N_fixa"] = jsonNumber(v.N_fixa);
}

Json settings(const ChainSettings& s) {
    Json j = Json::object();
    waveformSettings(j, s.waveform);
    j["nframe"] = jsonNumber(s.nframe);
    j["seed"] = jsonNumber(s.seed);
    j["rolloff"] = jsonNumber(s.shaping.rolloffFactor);
    j["pulseDelay"] = jsonNumber(s.shaping.pulseDelay);
    j["oversampling"] = jsonNumber(s.shaping.oversamplingFactor);
    j["channel"] = s.channel;
    j["EsNodB"] = jsonNumber(s.EsNodB);
    j["channelSeed"] = jsonNumber(s.channelSeed);
    return j;
}

// The record's short fields in its own order, real scalars as numbers and short tables as
// number lists, then the preamble's layout and the heads of the two long tables.
Json waveform(const wf::VarMilstd& v, const WaveformSummary& w) {
    Json j = Json::object();
    wf::schema::forEachValue(w.record, wf::schema::kMilstd, [&](const auto& field, const auto& x) {
        using F = std::remove_cvref_t<decltype(field)>;
        // The choice has to be made at compile time, since x has a different type from field to
        // field and the branch not taken need not compile for it. A field that fits neither branch
        // leaves no key.
        if constexpr (F::kind == wf::schema::Kind::realScalar)
            j[field.name] = jsonNumber(x);
        else if constexpr (wf::schema::isShort<F>)
            j[field.name] = numbers(x);
    });
    // Added after the record's own fields; the long tables appear only through the leading values
    // kept in the summary.
    j["preambleLayout"] = segments(preambleLayout(v, w));
    j["firstScrambler"] = numbers(w.firstScrambler);
    j["firstInterTable"] = numbers(w.firstInterTable);
    return j;
}

Json sender(const WaveformSummary& w, const SendSummary& s) {
    return {{"dataBits", s.dataBits},
            {"codedBits", s.codedBits},
            {"interleavedBits", s.interleavedBits},
            {"dataSymbols", s.dataSymbols},
            {"dataFrames", s.dataFrames},
            {"streamSymbols", s.streamSymbols},
            {"knownSymbols", s.knownSymbols},
            {"shiftedProbesAfter", s.shiftedAfter},
            {"streamLayout", segments(streamLayout(w, s))}};
}

// Errors and total are given beside the rate, so a reader can pool several runs by adding counts
// instead of averaging rates.
Json count(const Count& c) {
    return {{"errors", c.errors}, {"total", c.total}, {"rate", jsonNumber(c.rate())}};
}

Json path(const PathCounts& p) {
    return {{"symbols", count(p.symbols)},
            {"codedBits", count(p.coded)},
            {"decodedHard", count(p.hard)},
            {"decodedSoft", count(p.soft)}};
}

void write(std::ostream& os, const Json& j) {
    os << jsonText(j);
}

}  // namespace

// Non-finite values become strings, which a reader must expect where a number normally stands.
// Whole values up to 2^53 in magnitude become integers, so 5.0 prints as 5 while 0.5 stays as it
// is; the limit also keeps the cast within the range of int64, where a value such as 1e300 would
// be undefined.
Json jsonNumber(double x) {
    if (std::isnan(x)) return "NaN";
    if (std::isinf(x)) return x > 0 ? "Infinity" : "-Infinity";
    if (std::floor(x) == x && std::fabs(x) <= 9007199254740992.0)
        return static_cast<std::int64_t>(x);
    return x;
}

// Two-space indent, with non-ASCII characters kept as they are. The replace handler puts a
// substitute character where a string is not valid UTF-8; the default handler would throw and lose
// the whole document.
std::string jsonText(const Json& j) {
    return j.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

Json setupJson(const wf::VarMilstd& v, const WaveformSummary& w) {
    Json j = header("setup");
    Json s = Json::object();
    waveformSettings(s, v);
    j["settings"] = s;
    j["waveform"] = waveform(v, w);
    return j;
}

Json sendJson(const SendRun& r) {
    Json j = header("send");
    j["settings"] = settings(r.settings);
    j["waveform"] = waveform(r.settings.waveform, r.waveform);
    j["sender"] = sender(r.waveform, r.send);
    j["seconds"] = {{"setup", jsonNumber(r.setupSeconds)}, {"send", jsonNumber(r.sendSeconds)}};
    return j;
}

Json runJson(const ChainResult& r) {
    Json j = header("run");
    j["settings"] = settings(r.settings);
    j["waveform"] = waveform(r.settings.waveform, r.waveform);
    j["sender"] = sender(r.waveform, r.send);
    // The noise variance is computed from the settings here, while the delays and the spread are
    // taken from the result.
    j["channel"] = {{"delaySamples", r.channelDelay},
                    {"dopplerSpreadHz", jsonNumber(r.ED)},
                    {"pathDelaySeconds", jsonNumber(r.RER)},
                    {"noiseVariance", jsonNumber(channelNoiseVariance(r.settings))}};
    Json stages = Json::array();
    // Stages that did not run are listed too, marked by "ran", so the array has an entry for each
    // of kStages in the same order.
    for (const auto& info : kStages) {
        const StageRecord& st = r.stage(info.id);
        stages.push_back({{"stage", info.key},
                          {"ran", st.ran},
                          {"size", st.size},
                          {"unit", info.unit},
                          {"seconds", jsonNumber(st.seconds)}});
    }
    j["stages"] = stages;
    // Without a frame start the key stays and holds null. Wrapping nullptr in Json gives both arms
    // of the conditional the same type.
    j["sync"] = {{"frameStart", r.frameStart ? jsonNumber(*r.frameStart) : Json(nullptr)},
                 {"expectedPath1", jsonNumber(r.expectedPath1)},
                 {"expectedPath2", jsonNumber(r.expectedPath2)},
                 {"lock", r.lockDescription()}};
    j["errors"] = {{"plain", path(r.plain)}, {"equalized", path(r.equalized)}};
    j["airSeconds"] = jsonNumber(r.airSeconds);
    j["totalSeconds"] = jsonNumber(r.totalSeconds);
    return j;
}

Json benchJson(const BenchResult& b) {
    Json j = header("bench");
    j["settings"] = settings(b.settings);
    j["reps"] = b.reps;
    Json stages = Json::array();
    for (const auto& info : kStages) {
        // The results are indexed by stage id and not by position in kStages, so b.stages must
        // have an entry for each id listed there.
        const BenchStage& st = b.stages[static_cast<std::size_t>(info.id)];
        // Unlike the run document, stages that did not run are left out, so readers should look
        // entries up by "stage" and not by index.
        if (!st.ran) continue;
        // Throughput comes from the median, not the best time: a size of 48000 in 0.02 s gives
        // 2400000 per second. A zero median gives 0 instead of a division by zero.
        stages.push_back({{"stage", info.key},
                          {"size", st.size},
                          {"unit", info.unit},
                          {"medianSeconds", jsonNumber(st.median)},
                          {"bestSeconds", jsonNumber(st.best)},
                          {"throughput", jsonNumber(st.median > 0 ? st.size / st.median : 0)},
                          {"throughputUnit", std::string(info.unit) + " per second"}});
    }
    j["stages"] = stages;
    j["chainMedianSeconds"] = jsonNumber(b.chainMedian);
    j["chainBestSeconds"] = jsonNumber(b.chainBest);
    j["streamSymbols"] = b.streamSymbols;
    j["airSeconds"] = jsonNumber(b.airSeconds);
    // Signal duration over processing time: 10 s on air handled in 2.5 s gives 4, and a value
    // below 1 means the chain is slower than the signal. A zero median gives 0 here as well.
    j["realTimeFactor"] = jsonNumber(b.chainMedian > 0 ? b.airSeconds / b.chainMedian : 0);
    return j;
}

void writeSetupJson(std::ostream& os, const wf::VarMilstd& v, const WaveformSummary& w) {
    write(os, setupJson(v, w));
}
void writeSendJson(std::ostream& os, const SendRun& r) {
    write(os, sendJson(r));
}
void writeRunJson(std::ostream& os, const ChainResult& r) {
    write(os, runJson(r));
}
void writeBenchJson(std::ostream& os, const BenchResult& b) {
    write(os, benchJson(b));
}

}  // namespace wfcli
