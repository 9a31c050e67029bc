#include "chain.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>
#include <utility>

#include "channel/gaussian_doppler.hpp"
#include "core/error.hpp"
#include "core/host.hpp"
#include "core/noise.hpp"
#include "decoder/decoder.hpp"
#include "decoder_aided.hpp"
#include "embedded/octave_stream.hpp"
#include "equalizer/equalizer.hpp"
#include "front_end.hpp"
#include "genie.hpp"
#include "receiver/receiver.hpp"
#include "sender/sender.hpp"
#include "setup/layout.hpp"
#include "setup/schema.hpp"
#include "setup/setup.hpp"
#include "sync/frame_check.hpp"
#include "sync/sync.hpp"
#include "untracked.hpp"

namespace wfcli {

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The output size a stage reports, in the unit kStages gives it.
std::size_t outputSize(const wf::Milstd& m) {
    return m.interTable.size();
}
std::size_t outputSize(const wf::SenderResult& tx) {
    return tx.MultiplexOut.size();
}
template <class T>
std::size_t outputSize(const T& result) {
    return result.out.size();
}

// Runs one stage, records its time and output size, and returns its result.
template <class F>
auto timed(StageRecord& rec, F&& f) {
    auto t0 = Clock::now();
    auto out = f();
    rec.seconds = secondsSince(t0);
    rec.ran = true;
    rec.size = outputSize(out);
    return out;
}

// Runs one stage that writes into a caller's column and returns its output size; records both.
template <class F>
void timedInto(StageRecord& rec, F&& f) {
    auto t0 = Clock::now();
    const std::size_t size = f();
    rec.seconds = secondsSince(t0);
    rec.ran = true;
    rec.size = size;
}

// Elements i < n with a[i] != b[i] (a NaN differs from everything), four at a time: a branch
// per element would follow the noise.
std::size_t differing(const double* a, const double* b, std::size_t n) {
    using Values = double __attribute__((vector_size(32)));
    using Masks = std::int64_t __attribute__((vector_size(32)));
    Masks acc = {};
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        Values x, y;
        std::memcpy(&x, a + i, sizeof x);
        std::memcpy(&y, b + i, sizeof y);
        acc -= x != y;  // -1 where they differ
    }
    std::size_t count = static_cast<std::size_t>(acc[0] + acc[1] + acc[2] + acc[3]);
    for (; i < n; ++i) count += a[i] != b[i];
    return count;
}

// Bits compared element by element over the length sent.
Count bitErrors(const wf::RVec& got, const wf::RVec& sent) {
    Count c{0, sent.size()};
    std::size_t n = std::min(got.size(), sent.size());
    c.errors = differing(got.data(), sent.data(), n) + (sent.size() - n);
    return c;
}

// A symbol is wrong when any of its bits is: the demapper's bits of a decided symbol are the
// bits of the symbol number it stands for, so comparing groups of the demapped bits with the
// interleaved bits sent compares the decided symbol numbers with the ones sent.
Count symbolErrors(const wf::RVec& demapped, const wf::RVec& sent, std::size_t bitsPerSymbol) {
    Count c{0, bitsPerSymbol ? sent.size() / bitsPerSymbol : 0};
    std::size_t n =
        std::min(demapped.size(), sent.size()) / std::max<std::size_t>(bitsPerSymbol, 1);
    // Every bit compared, without an early exit: a branch per symbol would follow the noise.
    // The usual symbol sizes get loops of a fixed length.
    auto count = [&](auto bits) {
        const std::size_t B = bits();
        for (std::size_t k = 0; k < n; ++k) {
            const double* got = demapped.data() + k * B;
            const double* was = sent.data() + k * B;
            bool wrong = false;
            for (std::size_t b = 0; b < B; ++b) wrong |= got[b] != was[b];
            c.errors += wrong;
        }
    };
    switch (bitsPerSymbol) {
        case 2:
            count([] { return std::size_t{2}; });
            break;
        case 3:
            count([] { return std::size_t{3}; });
            break;
        case 4:
            count([] { return std::size_t{4}; });
            break;
        default:
            count([&] { return bitsPerSymbol; });
    }
    c.errors += c.total - std::min(c.total, n);
    return c;
}

// Interleaver blocks of `blockBits` data bits holding at least one decoded-bit error; a block
// cut short counts as wrong.
Count blockErrors(const wf::RVec& got, const wf::RVec& sent, std::size_t blockBits) {
    if (blockBits == 0) return {};
    Count c{0, sent.size() / blockBits};
    for (std::size_t b = 0; b < c.total; ++b) {
        const std::size_t at = b * blockBits;
        c.errors += got.size() < at + blockBits ||
                    !std::equal(sent.begin() + at, sent.begin() + at + blockBits, got.begin() + at);
    }
    return c;
}

// Everything lost: the counts of a run whose frame start was not found.
PathCounts allLost(const wf::SenderResult& tx, std::size_t bitsPerSymbol, std::size_t blockBits) {
    PathCounts p;
    p.symbols = symbolErrors({}, tx.InterOutMapIn, bitsPerSymbol);
    p.coded = bitErrors({}, tx.CodOutInterIn);
    p.hard = p.soft = bitErrors({}, tx.BitInCodIn);
    p.hardBlocks = p.softBlocks = blockErrors({}, tx.BitInCodIn, blockBits);
    return p;
}

// Noise alone at the channel block's level: sigma^2 = 10^(-EsNodB/10) per complex sample,
// drawn as the channel block draws it (all real parts, then all imaginary parts), added to
// `signal` in place.
void addNoise(wf::Host& host, wf::CVec& signal, double EsNodB, double seed,
              wf::ChannelScratch& noise) {
    wf::GeneratorLease lease(host, seed);
    const double sigma = wf::noiseSigma(EsNodB);
    host.randnInto(noise.u, signal.size(), 1);
    host.randnInto(noise.v, signal.size(), 1);
    for (std::size_t k = 0; k < signal.size(); ++k)
        signal[k] += sigma * wf::cplx(noise.u[k], noise.v[k]);
}

// Gives a column's memory back (assigning {} would keep it).
template <class V>
void release(V& v) {
    V().swap(v);
}

// In a kept workspace: lends the room of a column that no later stage of the run reads to one
// that a later stage writes, and takes it back, grown if the borrower grew it, when the run
// ends, so that the workspace holds one room for the two. Otherwise: releases the first.
template <class V>
class Lend {
  public:
    Lend(V& owner, V& borrower, bool keep) : owner_(owner), borrower_(borrower), keep_(keep) {
        if (keep_)
            owner_.swap(borrower_);
        else
            release(owner_);
    }
    ~Lend() {
        if (keep_) owner_.swap(borrower_);
    }
    Lend(const Lend&) = delete;
    Lend& operator=(const Lend&) = delete;

  private:
    V& owner_;
    V& borrower_;
    bool keep_;
};

// The room the channel's output needs beyond its input: the second path's delay, none without
// fading. Settings the channel refuses get none here; the channel refuses them in its turn.
std::size_t channelGrowth(ChannelKind kind, const ChainSettings& s) {
    if (kind != ChannelKind::fading) return 0;
    try {
        return wf::wattersonPaths(s.channel, s.shaping).delay;
    } catch (const wf::Error&) {
        return 0;
    }
}

// Demap, reorder and decode one path's data symbols; `first` is the stage of its demapper,
// the following six stages in kStages order are the rest of the path.
static_assert(static_cast<int>(StageId::decodeSoft) - static_cast<int>(StageId::demap) == 5 &&
              static_cast<int>(StageId::eqDecodeSoft) - static_cast<int>(StageId::eqDemap) == 5);

// `stages` null: the path is not timed (the genie path has no stages of its own). The path's
// columns are written into `p`.
void receivePath(StageRecord* stages, const wf::CVec& symbols, const wf::Milstd& milstd,
                 const wf::ReorderPlan& reorder, const wf::RVec& noiseVar, PathColumns& p) {
    StageRecord scratch;
    auto stage = [&](int offset) -> StageRecord& { return stages ? stages[offset] : scratch; };
    timedInto(stage(0), [&] {
        wf::wfDemapInto(symbols, milstd, p.demap);
        return p.demap.DemapOut.size();
    });
    timedInto(stage(1), [&] {
        wf::wfReorderInto(p.demap.DemapOut, reorder, p.coded);
        return p.coded.size();
    });
    timedInto(stage(2), [&] {
        wf::wfDecodeInto(p.coded, milstd, p.hard, p.decode);
        return p.hard.size();
    });
    timedInto(stage(3), [&] {
        wf::wfSoftDemapInto(symbols, milstd, noiseVar, p.llr);
        return p.llr.size();
    });
    timedInto(stage(4), [&] {
        wf::wfReorderInto(p.llr, reorder, p.llrOrdered);
        return p.llrOrdered.size();
    });
    timedInto(stage(5), [&] {
        wf::wfDecodeInto(p.llrOrdered, milstd, p.soft, p.decode);
        return p.soft.size();
    });
}

PathCounts countPath(const PathColumns& p, const wf::SenderResult& tx, std::size_t bitsPerSymbol,
                     std::size_t blockBits) {
    return {symbolErrors(p.demap.DemapOut, tx.InterOutMapIn, bitsPerSymbol),
            bitErrors(p.coded, tx.CodOutInterIn),
            bitErrors(p.hard, tx.BitInCodIn),
            bitErrors(p.soft, tx.BitInCodIn),
            blockErrors(p.hard, tx.BitInCodIn, blockBits),
            blockErrors(p.soft, tx.BitInCodIn, blockBits)};
}

// The same record from the same settings: the setup reads neither nFrames nor seed.
bool sameRecordSettings(wf::VarMilstd a, wf::VarMilstd b) {
    a.nFrames = b.nFrames = 0;
    a.seed = b.seed = 0;
    bool same = true;
    wf::schema::forEachField(wf::schema::kVarMilstd, [&](const auto& field) {
        using F = std::remove_cvref_t<decltype(field)>;
        same = same && a.*F::member == b.*F::member;
    });
    return same;
}

// The run's waveform record: the workspace's when it keeps records and has one of these
// settings, else made (and timed) anew. A new record drops the old one's reorder plan.
const wf::Milstd& waveformRecord(StageRecord& rec, const wf::VarMilstd& v, ChainWorkspace& ws) {
    if (ws.keepRecord && ws.record && sameRecordSettings(ws.recordSettings, v)) {
        rec.ran = true;
        rec.seconds = 0;
        rec.size = outputSize(*ws.record);
        return *ws.record;
    }
    ws.plan.reset();
    ws.symbolPlanned = false;
    ws.record.reset();
    ws.record.emplace(timed(rec, [&] { return wf::wfSetup(v); }));
    ws.recordSettings = v;
    return *ws.record;
}

}  // namespace

std::optional<ChannelKind> channelKind(std::string_view name) {
    for (const auto& c : kChannels)
        if (name == c.name) return c.kind;
    return std::nullopt;
}

PathCounts& PathCounts::operator+=(const PathCounts& o) {
    symbols += o.symbols;
    coded += o.coded;
    hard += o.hard;
    soft += o.soft;
    hardBlocks += o.hardBlocks;
    softBlocks += o.softBlocks;
    return *this;
}

double noiseVariance(double EsNodB) {
    return std::max(wf::noisePower(EsNodB), 1e-12);
}

WaveformSummary summarize(const wf::Milstd& m) {
    WaveformSummary w;
    wf::schema::forEachField(wf::schema::kMilstd, [&](const auto& field) {
        using F = std::remove_cvref_t<decltype(field)>;
        if constexpr (wf::schema::isShort<F>) w.record.*F::member = m.*F::member;
    });
    w.firstScrambler.assign(m.scrambler.begin(),
                            m.scrambler.begin() + std::min<std::size_t>(16, m.scrambler.size()));
    w.firstInterTable.assign(m.interTable.begin(),
                             m.interTable.begin() + std::min<std::size_t>(8, m.interTable.size()));
    return w;
}

SendSummary describeSend(const wf::Milstd& milstd, const wf::SenderResult& tx) {
    SendSummary d;
    d.dataBits = tx.BitInCodIn.size();
    d.codedBits = tx.CodOutInterIn.size();
    d.interleavedBits = tx.InterOutMapIn.size();
    d.dataSymbols = tx.ComplexPSKSymbols.size();
    d.streamSymbols = tx.MultiplexOut.size();
    d.knownSymbols =
        static_cast<std::size_t>(std::count(tx.ProbeInfo.begin(), tx.ProbeInfo.end(), 1.0));
    if (milstd.dataLength > 0)
        d.dataFrames = static_cast<std::size_t>(d.dataSymbols / milstd.dataLength);
    for (std::size_t f = 1; f <= d.dataFrames; ++f)
        if (wf::isShiftedProbe(f)) d.shiftedAfter.push_back(f);
    return d;
}

SendRun runSend(const ChainSettings& s) {
    SendRun r;
    r.settings = s;
    r.settings.waveform.nFrames = s.nframe;
    r.settings.waveform.seed = s.seed;
    wf::OctaveStreamHost host;  // draws what Octave draws: the same figures as the plug-ins
    StageRecord setup, send;
    const wf::Milstd milstd = timed(setup, [&] { return wf::wfSetup(r.settings.waveform); });
    const wf::SenderResult tx =
        timed(send, [&] { return wf::wfSend(host, milstd, s.nframe, s.seed); });
    r.waveform = summarize(milstd);
    r.send = describeSend(milstd, tx);
    r.setupSeconds = setup.seconds;
    r.sendSeconds = send.seconds;
    return r;
}

std::string ChainResult::lockDescription() const {
    if (!frameStart) return "no lock";
    if (*frameStart == expectedPath1) return "path 1";
    if (*frameStart == expectedPath2) return "path 2";
    double off = *frameStart - expectedPath1;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%+g samples from path 1", off);
    return buf;
}

bool ChainResult::syncOff() const {
    return !frameStart || (*frameStart != expectedPath1 && *frameStart != expectedPath2);
}

wf::LockClass ChainResult::lock() const {
    return wf::classifyLock(frameStart ? wf::RVec{*frameStart} : wf::RVec{},
                            {expectedPath1, expectedPath2});
}

namespace {

// One run. `keep`: the workspace's columns stay for the next run; otherwise each is released as
// soon as the stages after it no longer need it, so that a long run holds only what it must.
ChainResult runWith(const ChainSettings& s, ChainWorkspace& ws, bool keep) {
    auto t0 = Clock::now();
    ChainResult r;
    r.settings = s;
    r.settings.waveform.nFrames = s.nframe;
    r.settings.waveform.seed = s.seed;
    wf::OctaveStreamHost host;  // draws what Octave draws: the same figures as the plug-ins
    auto drop = [keep](auto& column) {
        if (!keep) release(column);
    };

    auto kind = channelKind(s.channel);
    if (!kind) wf::raise(wf::ids::kBadChannel, "Unknown channel \"" + s.channel + "\".");

    const wf::Milstd& milstd = waveformRecord(r.stage(StageId::setup), r.settings.waveform, ws);
    r.waveform = summarize(milstd);
    const auto bitsPerSymbol = static_cast<std::size_t>(std::max(milstd.bitsToSym, 0.0));
    const auto blockBits = static_cast<std::size_t>(std::max(milstd.inputBitsPerInter, 0.0));

    wf::SenderResult& tx = ws.sent;
    timedInto(r.stage(StageId::send), [&] {
        wf::wfSendInto(host, milstd, s.nframe, s.seed, tx, ws.send);
        return tx.MultiplexOut.size();
    });
    r.send = describeSend(milstd, tx);
    r.airSeconds = milstd.symbolRate > 0 ? tx.MultiplexOut.size() / milstd.symbolRate : 0;
    // Only the three columns the counts compare with stay; the others' room goes to the
    // receive columns.
    PathColumns& path = ws.path;
    const Lend<wf::RVec> lent[] = {{ws.send.rotated, path.soft, keep},
                                   {ws.send.numbers, path.hard, keep},
                                   {tx.MapOutScrambIn, path.demap.DemodOutDemapIn, keep},
                                   {tx.ScrambOutMultiplexIn, path.llr, keep},
                                   {tx.ProbeInfo, path.llrOrdered, keep}};
    const Lend<wf::CVec> lentSymbols(tx.ComplexPSKSymbols, ws.data, keep);
    drop(ws.send.from);

    // The shaped signal, then the channel's output in place: room for both at once.
    wf::CVec& signal = ws.signal;
    {
        StageRecord& ps = r.stage(StageId::pulseShape);
        const auto t = Clock::now();
        wf::wfPulseShapeInto(tx.MultiplexOut, s.shaping, signal, nullptr, channelGrowth(*kind, s));
        ps.seconds = secondsSince(t);
        ps.ran = true;
        ps.size = signal.size();
    }
    const Lend<wf::CVec> lentStream(tx.MultiplexOut, ws.symbols, keep);

    const std::size_t shapedLength = signal.size();
    wf::CMat raios;  // the genie's channel: the tap gains, or path 1 alone without fading
    StageRecord& ch = r.stage(StageId::channel);
    const auto tc = Clock::now();
    switch (*kind) {
        case ChannelKind::fading: {
            const wf::VarWatterson w{s.channel, s.EsNodB, s.channelSeed};
            if (s.genie || s.genieSymbol || s.fading == "gaussian") {
                wf::FadingResult f = s.fading == "gaussian"
                                         ? wf::gaussianFading(host, signal, w, s.shaping)
                                         : wf::wfFading(host, signal, w, s.shaping);
                r.ED = f.ED;
                r.RER = f.RER;
                signal = std::move(f.AwgnOut);
                if (s.genie || s.genieSymbol) raios = std::move(f.raios);
                break;
            }
            // Only the output is used: the channel's form without its other columns, in place.
            const wf::ChannelPaths p =
                wf::wfFadingAwgnOutInPlace(host, signal, w, s.shaping, ws.channel);
            r.ED = p.ED;
            r.RER = p.RER;
            break;
        }
        case ChannelKind::awgn:
            addNoise(host, signal, s.EsNodB, s.channelSeed, ws.channel);
            break;
        case ChannelKind::none:
            break;
    }
    if (*kind != ChannelKind::none) {
        ch.seconds = secondsSince(tc);
        ch.ran = true;
    }
    if (!keep) ws.channel = wf::ChannelScratch{};
    if ((s.genie || s.genieSymbol) && *kind != ChannelKind::fading)
        raios = wf::CMat(shapedLength, 1, 1.0);
    ch.size = signal.size();
    r.channelDelay = signal.size() - std::min(signal.size(), shapedLength);

    const double guard =
        (s.shaping.pulseDelay + s.shaping.pulseDelay) * s.shaping.oversamplingFactor;
    r.expectedPath1 = guard + 1;
    r.expectedPath2 = r.expectedPath1 + static_cast<double>(r.channelDelay);

    // Matched filter, frame search (the start found checked against the whole preamble and the
    // probes: a lock 256 symbols off, where the 512-symbol reference repeats itself, is put
    // right) and symbol picks.
    wf::CVec& timedSymbols = ws.symbols;
    FrontEndTimes ft;
    const FrontEnd front = receiveFront(signal, milstd, s.shaping, ws.front, timedSymbols, ft);
    drop(signal);
    drop(ws.front.head);
    drop(ws.front.phase);
    auto note = [&](StageId id, double seconds, std::size_t size) {
        StageRecord& rec = r.stage(id);
        rec.ran = true;
        rec.seconds = seconds;
        rec.size = size;
    };
    note(StageId::matched, ft.matched, front.filteredLength);
    // Its work is the candidates it scores, not its one-element result.
    note(StageId::frameAlign, ft.frameAlign,
         static_cast<std::size_t>(std::max(512.0 * s.shaping.oversamplingFactor, 0.0)));

    if (!front.start) {
        r.plain = r.equalized = allLost(tx, bitsPerSymbol, blockBits);
        if (s.genie) r.genie = r.plain;
        if (s.genieSymbol) r.genieSymbol = r.plain;
        if (s.untracked) r.untracked = r.plain;
        r.totalSeconds = secondsSince(t0);
        return r;
    }
    r.frameStart = *front.start;
    note(StageId::symbolTiming, ft.symbolTiming, timedSymbols.size());

    wf::CVec& data = ws.data;
    timedInto(r.stage(StageId::unpack), [&] {
        wf::wfUnpackInto(timedSymbols, milstd, data);
        return data.size();
    });
    // The record's table is checked once for the reorders of the run (of the sweep, when the
    // workspace keeps the record).
    if (!ws.plan) ws.plan.emplace(milstd);
    const wf::ReorderPlan& reorder = *ws.plan;
    receivePath(&r.stage(StageId::demap), data, milstd, reorder, wf::RVec{noiseVariance(s.EsNodB)},
                path);
    r.plain = countPath(path, tx, bitsPerSymbol, blockBits);

    // The equalizer needs a data frame between two probes; without one, whatever was sent is
    // lost on that path (nothing when no data was sent).
    if (data.empty()) {
        r.equalized = allLost(tx, bitsPerSymbol, blockBits);
        if (s.genie) r.genie = r.equalized;
        if (s.genieSymbol) r.genieSymbol = r.equalized;
        if (s.untracked) r.untracked = r.equalized;
        r.totalSeconds = secondsSince(t0);
        return r;
    }
    drop(data);
    if (!keep) path = PathColumns{};
    wf::EqualizeResult& eq = ws.equalized;
    timedInto(r.stage(StageId::equalize), [&] {
        wf::wfEqualizeInto(timedSymbols, milstd, eq, ws.equalizer);
        return eq.out.size();
    });
    receivePath(&r.stage(StageId::eqDemap), eq.out, milstd, reorder, eq.noiseVariance, path);
    if (s.aided != "off") {
        StageRecord& st = r.stage(StageId::eqAided);
        const auto ta = Clock::now();
        AidedSettings settings;
        settings.soft = s.aided == "soft";
        if (!ws.symbolPlanned) ws.symbolPlan.replan(milstd);
        ws.symbolPlanned = true;
        const AidedReport a =
            decoderAidedInto(timedSymbols, milstd, reorder, ws.symbolPlan, ws.equalizer, eq,
                             path.soft, path.llr, path.llrOrdered, ws.aided, settings);
        // The hard path again where the pass changed frames (the soft one is its own).
        if (a.rounds > 0 || a.turns > 0) {
            refreshHardPath(eq, milstd, reorder, ws.aided, path.demap, path.coded);
            wf::wfDecodeInto(path.coded, milstd, path.hard, path.decode);
        }
        if (!keep) ws.aided = AidedWorkspace{};
        st.seconds = secondsSince(ta);
        st.ran = true;
        st.size = a.framesRedone * static_cast<std::size_t>(std::max(milstd.dataLength, 0.0));
    }
    r.equalized = countPath(path, tx, bitsPerSymbol, blockBits);

    // The comparison paths: not timed, counted like the equalized path.
    auto count = [&](const wf::EqualizeResult& e) {
        receivePath(nullptr, e.out, milstd, reorder, e.noiseVariance, path);
        return countPath(path, tx, bitsPerSymbol, blockBits);
    };
    const double sigma2 = noiseVariance(s.EsNodB);
    const double start = *front.start;
    if (s.genie)
        r.genie = count(
            genieEqualize(timedSymbols, milstd, raios, r.channelDelay, s.shaping, start, sigma2));
    if (s.genieSymbol)
        r.genieSymbol = count(symbolGenieEqualize(timedSymbols, milstd, raios, r.channelDelay,
                                                  s.shaping, start, sigma2));
    if (s.untracked) r.untracked = count(untrackedEqualize(timedSymbols, milstd));

    r.totalSeconds = secondsSince(t0);
    return r;
}

}  // namespace

ChainResult runChain(const ChainSettings& s) {
    ChainWorkspace ws;
    return runWith(s, ws, false);
}

ChainResult runChain(const ChainSettings& s, ChainWorkspace& ws) {
    return runWith(s, ws, true);
}

}  // namespace wfcli
