// One run of the whole chain on the embedded host: settings in, a record of stage sizes,
// timings, synchronisation and error counts out.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "channel/channel.hpp"
#include "decoder/decoder.hpp"
#include "decoder_aided.hpp"
#include "equalizer/equalizer.hpp"
#include "front_end.hpp"
#include "receiver/receiver.hpp"
#include "sender/sender.hpp"
#include "setup/records.hpp"
#include "shaping/shaping.hpp"
#include "sync/lock_class.hpp"

namespace wfcli {

// What stands between the two filters: a Watterson condition, noise only, or nothing.
enum class ChannelKind { fading, awgn, none };

struct ChannelInfo {
    const char* name;
    ChannelKind kind;
};

// Every channel the program offers; the fading names are the channel block's conditions.
inline constexpr std::array<ChannelInfo, 6> kChannels{{{"bom", ChannelKind::fading},
                                                       {"moderado", ChannelKind::fading},
                                                       {"ruim", ChannelKind::fading},
                                                       {"muito_ruim", ChannelKind::fading},
                                                       {"awgn", ChannelKind::awgn},
                                                       {"none", ChannelKind::none}}};

std::optional<ChannelKind> channelKind(std::string_view name);

struct ChainSettings {
    wf::VarMilstd waveform{"short", 1, 0, 1, 7, 0, 0};  // nFrames and seed are set from below
    double nframe = 2;                                  // interleaver blocks sent
    double seed = 1;                                    // sender seed
    wf::VarShapping shaping{0.35, 6, 5};
    std::string channel = "moderado";
    double EsNodB = 15;
    double channelSeed = 2;
    bool genie = false;  // also run the genie receive path (the equalizer given the true channel)
    bool genieSymbol = false;  // and the per-symbol genie (the true channel at every symbol)
    bool untracked = false;    // and the equalizer without tap tracking
    // The equalized path re-equalizes the frames its decoded bits, re-encoded, disagree with
    // (decoder_aided.hpp): "on" with the decoded bits re-encoded as priors, "soft" with priors
    // from the code bits' a-posteriori ratios, "off" not at all.
    std::string aided = "on";
    std::string fading = "sinusoids";  // the fading generator: "sinusoids" (wfFading) or "gaussian"
};

// The stages of one run, in the order they run, and how each reports its output size.
enum class StageId {
    setup,
    send,
    pulseShape,
    channel,
    matched,
    frameAlign,
    symbolTiming,
    unpack,
    demap,
    reorder,
    decodeHard,
    softDemap,
    softReorder,
    decodeSoft,
    equalize,
    eqDemap,
    eqReorder,
    eqDecodeHard,
    eqSoftDemap,
    eqSoftReorder,
    eqDecodeSoft,
    eqAided,
};

struct StageInfo {
    StageId id;
    const char* key;    // identifier in JSON
    const char* label;  // name in the text report
    const char* unit;   // what the output size counts
};

inline constexpr std::array<StageInfo, 22> kStages{{
    {StageId::setup, "setup", "setup", "interleaver entries"},
    {StageId::send, "send", "send", "symbols"},
    {StageId::pulseShape, "pulseShape", "pulse shape", "samples"},
    {StageId::channel, "channel", "channel", "samples"},
    {StageId::matched, "matched", "matched filter", "samples"},
    {StageId::frameAlign, "frameAlign", "frame align", "candidates"},
    {StageId::symbolTiming, "symbolTiming", "symbol timing", "symbols"},
    {StageId::unpack, "unpack", "unpack", "data symbols"},
    {StageId::demap, "demap", "demap", "bits"},
    {StageId::reorder, "reorder", "reorder", "bits"},
    {StageId::decodeHard, "decodeHard", "decode hard", "data bits"},
    {StageId::softDemap, "softDemap", "soft demap", "LLRs"},
    {StageId::softReorder, "softReorder", "soft reorder", "LLRs"},
    {StageId::decodeSoft, "decodeSoft", "decode soft", "data bits"},
    {StageId::equalize, "equalize", "equalize", "data symbols"},
    {StageId::eqDemap, "eqDemap", "eq. demap", "bits"},
    {StageId::eqReorder, "eqReorder", "eq. reorder", "bits"},
    {StageId::eqDecodeHard, "eqDecodeHard", "eq. decode hard", "data bits"},
    {StageId::eqSoftDemap, "eqSoftDemap", "eq. soft demap", "LLRs"},
    {StageId::eqSoftReorder, "eqSoftReorder", "eq. soft reorder", "LLRs"},
    {StageId::eqDecodeSoft, "eqDecodeSoft", "eq. decode soft", "data bits"},
    {StageId::eqAided, "eqAided", "eq. aided", "symbols redone"},
}};

inline constexpr std::size_t kStageCount = kStages.size();

struct StageRecord {
    bool ran = false;
    std::size_t size = 0;  // output elements, counted in the stage's unit
    double seconds = 0;
};

// Errors against what was sent. A missing element counts as an error.
struct Count {
    std::size_t errors = 0;
    std::size_t total = 0;
    double rate() const { return total ? static_cast<double>(errors) / total : 0.0; }
    Count& operator+=(const Count& o) {
        errors += o.errors;
        total += o.total;
        return *this;
    }
    bool operator==(const Count&) const = default;
};

// The rates of one receive path.
struct PathCounts {
    Count symbols;     // decided symbols against the symbol numbers sent
    Count coded;       // de-interleaved bits against the coded bits sent
    Count hard;        // decoded data bits from hard bits
    Count soft;        // decoded data bits from log-likelihood ratios
    Count hardBlocks;  // interleaver blocks with a decoded-bit error, hard decisions
    Count softBlocks;  // the same from log-likelihood ratios
    PathCounts& operator+=(const PathCounts& o);
    bool operator==(const PathCounts&) const = default;
};

// The figures of the waveform record a report shows: the record's short fields (the scalars and
// the code's two tables, wf::schema::isShort), its large tables left empty, and the heads of two
// of those tables.
struct WaveformSummary {
    wf::Milstd record;
    wf::RVec firstScrambler;   // the first 16 values
    wf::RVec firstInterTable;  // the first 8 entries
};

WaveformSummary summarize(const wf::Milstd& milstd);

// The sender's stage sizes and the layout of the transmitted stream.
struct SendSummary {
    std::size_t dataBits = 0;         // BitInCodIn
    std::size_t codedBits = 0;        // CodOutInterIn
    std::size_t interleavedBits = 0;  // InterOutMapIn
    std::size_t dataSymbols = 0;      // ComplexPSKSymbols
    std::size_t dataFrames = 0;
    std::size_t streamSymbols = 0;          // MultiplexOut
    std::size_t knownSymbols = 0;           // ones in ProbeInfo: preamble and probes
    std::vector<std::size_t> shiftedAfter;  // data frames followed by the shifted probe
};

SendSummary describeSend(const wf::Milstd& milstd, const wf::SenderResult& tx);

struct SendRun {
    ChainSettings settings;
    WaveformSummary waveform;
    SendSummary send;
    double setupSeconds = 0, sendSeconds = 0;
};

// Setup and sender only.
SendRun runSend(const ChainSettings& settings);

struct ChainResult {
    ChainSettings settings;
    WaveformSummary waveform;
    SendSummary send;
    std::size_t channelDelay = 0;  // samples by which path 2 trails path 1
    double ED = 0, RER = 0;        // the fading condition's Doppler spread and path delay
    std::optional<double> frameStart;
    double expectedPath1 = 0;  // 2*S*D + 1: peak of the first symbol after both filters
    double expectedPath2 = 0;  // the same through the delayed path
    PathCounts plain, equalized;
    std::optional<PathCounts> genie;        // when the settings ask for it
    std::optional<PathCounts> genieSymbol;  // the same
    std::optional<PathCounts> untracked;    // the same
    std::array<StageRecord, kStageCount> stages{};
    double totalSeconds = 0;
    double airSeconds = 0;  // what the transmitted stream lasts at the symbol rate

    StageRecord& stage(StageId id) { return stages[static_cast<std::size_t>(id)]; }
    const StageRecord& stage(StageId id) const { return stages[static_cast<std::size_t>(id)]; }
    // "path 1", "path 2", "no lock" or the offset from path 1 ("+3 samples").
    std::string lockDescription() const;
    // True when the frame start is neither of the two expected samples.
    bool syncOff() const;
    // The frame start against the two paths' starts: exact, one sample off, or lost.
    wf::LockClass lock() const;
};

// The columns of one receive path from the demapper to the decoders.
struct PathColumns {
    wf::DemapResult demap;     // the decided symbol numbers and their bits
    wf::RVec coded;            // the bits reordered
    wf::RVec hard;             // decoded from them
    wf::RVec llr;              // the log-likelihood ratios
    wf::RVec llrOrdered;       // reordered
    wf::RVec soft;             // decoded from them
    wf::DecodeScratch decode;  // the decoders' working room
};

// The large columns of a run: a caller that runs the chain many times (a sweep thread, the
// benchmark) keeps one and passes it to every run, so that their room is made once.
struct ChainWorkspace {
    // Keep the waveform record and its reorder plan while the waveform settings stay the same,
    // as a sweep's runs all do; the setup stage then reports no time. Off: made every run.
    bool keepRecord = false;
    wf::VarMilstd recordSettings;         // what `record` was made from
    std::optional<wf::Milstd> record;     // the latest run's waveform record
    std::optional<wf::ReorderPlan> plan;  // its reorder plan, once a run has needed it
    wf::SenderResult sent;                // the sender's columns
    wf::SendScratch send;                 // and its working columns
    wf::CVec signal;                      // the shaped signal, then the channel's output in place
    wf::ChannelScratch channel;           // the channel's noise columns
    FrontEndBuffers front;                // the matched filter's outputs that the receiver reads
    wf::CVec symbols;                     // one sample per symbol from the frame start
    wf::CVec data;                        // the data symbols among them
    PathColumns path;              // every receive path's in turn: each is counted before the next
    wf::EqualizeResult equalized;  // the equalizer's result

    // The decoder-aided pass's: what the equalizer estimated, the re-encoding's plan (made for
    // the latest record where symbolPlanned is set) and the pass's own columns.
    wf::EqualizeState equalizer;
    wf::SymbolPlan symbolPlan;
    bool symbolPlanned = false;
    AidedWorkspace aided;
};

// One run with columns of its own, each released as soon as no later stage needs it.
ChainResult runChain(const ChainSettings& settings);
// One run in `workspace`'s columns, which keep their room for the next run; the same result.
ChainResult runChain(const ChainSettings& settings, ChainWorkspace& workspace);

// The noise the chain assumes per complex sample, 10^(-EsNodB/10), kept above zero so that
// soft values stay finite on a noiseless channel.
double noiseVariance(double EsNodB);

}  // namespace wfcli
