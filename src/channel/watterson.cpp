#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "channel/channel.hpp"
#include "channel/tap_gains.hpp"
#include "core/cpu.hpp"
#include "core/error.hpp"
#include "core/memory.hpp"
#include "core/noise.hpp"
#include "core/numeric.hpp"

namespace wf {

namespace {

struct Condition {
    std::string_view model;
    double ED;   // Doppler spread, Hz
    double RER;  // delay between the paths, s
};

// Compared in this order; the first exact match wins.
constexpr std::array<Condition, 4> kConditions = {{
    {"bom", 0.1, 0.0005},
    {"moderado", 0.5, 0.001},
    {"ruim", 1.0, 0.002},
    {"muito_ruim", 5.0, 0.005},
}};

constexpr double kSymbolRate = 19200;
// Standard deviation of the real and imaginary parts of each sinusoid's amplitude,
// sqrt(10^(-3/10)/2): each path has a mean power of -3 dB.
constexpr double kAmplitudeStd = 0.5005932648504533;

const Condition& selectCondition(const std::string& model) {
    for (const Condition& c : kConditions)
        if (model == c.model) return c;
    erro("ERRO! Tipo de canal Watterson invalido.");
}

// A 1 x 20 row of normal draws, checked before use.
std::array<double, detail::kSinusoids> drawRow(Host& host) {
    const RVec v = host.randn(1, detail::kSinusoids);
    if (v.size() != detail::kSinusoids)
        raise(ids::kHostCallback,
              "randn(1, 20) returned " + std::to_string(v.size()) + " values instead of 20.");
    std::array<double, detail::kSinusoids> row;
    for (std::size_t s = 0; s < row.size(); ++s) row[s] = v[s];
    return row;
}

void drawColumn(Host& host, std::size_t M, RVec& v) {
    host.randnInto(v, M, 1);
    if (v.size() != M)
        raise(ids::kHostCallback, "randn(" + std::to_string(M) + ", 1) returned " +
                                      std::to_string(v.size()) + " values.");
}

// One path: rows a, b and c of normal draws make the amplitudes and frequencies of its sinusoids.
detail::PathGain drawPath(Host& host, const Condition& cond, double Ts) {
    const auto a = drawRow(host);
    const auto b = drawRow(host);
    std::array<cplx, detail::kSinusoids> g;
    for (std::size_t s = 0; s < g.size(); ++s)
        g[s] = cplx(kAmplitudeStd * a[s], kAmplitudeStd * b[s]);
    const auto c = drawRow(host);
    std::array<double, detail::kSinusoids> f;
    for (std::size_t s = 0; s < f.size(); ++s) f[s] = (cond.ED * 0.5) * c[s];
    return detail::PathGain(g, f, Ts);
}

// Room for n elements in v, which is empty, on huge pages where offered (the columns are
// written once, straight after).
void reserveFresh(CVec& v, std::size_t n) {
    v.reserve(n);
    adviseHugePages(v.data(), n * sizeof(cplx));
}

// The columns grow one block at a time within the room reserved for them. The block is zeroed,
// then written straight away while in the first-level cache; that costs less than building it
// elsewhere and copying it in.
constexpr std::size_t kBlock = detail::PathGain::kBlock;
// Samples between two polls of the host for an interrupt (a fraction of a millisecond).
constexpr std::size_t kPollEvery = 64 * kBlock;

cplx* grow(CVec& v, std::size_t n) {
    const std::size_t at = v.size();
    v.resize(at + n);
    return v.data() + at;
}

// A run of n consecutive outputs: path 1 brings in1[i]*g1[i], path 2 in2[i]*g2[i] (unused
// pointers are null), the noise comes from u[i] and v[i].
struct Run {
    std::size_t n;
    const cplx *in1, *g1, *in2, *g2;
    const double *u, *v;
    cplx *faded, *noise, *out;
};

// The outputs of a run with path 1 when First and path 2 when Second; a missing path adds an
// exact zero, as the plain sum has it. Spelled out on the (real, imaginary) pairs of doubles:
// the host's complex product (without the extra handling of infinities that std::complex adds)
// and the complex sums, each operation in its order.
template <bool First, bool Second, bool Full = true>
[[gnu::always_inline]] inline void emitWith(const Run& r, double sigma) {
    const double* a = reinterpret_cast<const double*>(r.in1);
    const double* p = reinterpret_cast<const double*>(r.g1);
    const double* b = reinterpret_cast<const double*>(r.in2);
    const double* q = reinterpret_cast<const double*>(r.g2);
    double* faded = reinterpret_cast<double*>(r.faded);
    double* noise = reinterpret_cast<double*>(r.noise);
    double* out = reinterpret_cast<double*>(r.out);
    for (std::size_t i = 0; i < r.n; ++i) {
        double fr = 0, fi = 0, sr = 0, si = 0;
        if constexpr (First) {
            fr = a[2 * i] * p[2 * i] - a[2 * i + 1] * p[2 * i + 1];
            fi = a[2 * i] * p[2 * i + 1] + a[2 * i + 1] * p[2 * i];
        }
        if constexpr (Second) {
            sr = b[2 * i] * q[2 * i] - b[2 * i + 1] * q[2 * i + 1];
            si = b[2 * i] * q[2 * i + 1] + b[2 * i + 1] * q[2 * i];
        }
        const double gr = fr + sr, gi = fi + si;
        const double nr = sigma * r.u[i], ni = sigma * r.v[i];
        if constexpr (Full) {
            faded[2 * i] = gr;
            faded[2 * i + 1] = gi;
            noise[2 * i] = nr;
            noise[2 * i + 1] = ni;
        }
        out[2 * i] = gr + nr;
        out[2 * i + 1] = gi + ni;
    }
}

template <bool First, bool Second, bool Full>
void emitGeneric(const Run& r, double sigma) {
    emitWith<First, Second, Full>(r, sigma);
}

#if WF_CPU_X86
// Wider vectors for the same operations. AVX2 without FMA on purpose (AVX-512 would bring it):
// a fused multiply-add would round the products differently.
template <bool First, bool Second, bool Full>
__attribute__((target("avx2"))) void emitAvx2(const Run& r, double sigma) {
    emitWith<First, Second, Full>(r, sigma);
}
#endif

// Lane by lane without FMA: every variant gives the same bits.
template <bool First, bool Second, bool Full>
constexpr cpu::Variant<void (*)(const Run&, double)> kEmitVariants[] = {
    {cpu::Isa::generic, emitGeneric<First, Second, Full>},
#if WF_CPU_X86
    {cpu::Isa::avx2, emitAvx2<First, Second, Full>},
#endif
};

// Full: all three columns; otherwise only the output (faded and noise are not touched).
template <bool First, bool Second, bool Full = true>
void emit(const Run& r, double sigma) {
    if (r.n == 0) return;
    cpu::select(kEmitVariants<First, Second, Full>)(r, sigma);
}

// The settings refused before the generator is touched; returns the noise level.
double checkSettings(const VarWatterson& varWatterson, const VarShapping& varShapping) {
    selectCondition(varWatterson.model);
    // Settings that can only give non-finite samples: no sample period at all, or a noise level
    // that is not a number or infinite (EsNodB NaN, -Inf or below about -3080 dB). EsNodB = +Inf
    // is the channel without noise.
    if (varShapping.oversamplingFactor == 0)
        raise(ids::kBadArgument,
              "varShapping.oversamplingFactor is 0: the channel has no sample period. Expected a "
              "positive number of samples per symbol.");
    const double sigma = noiseSigma(varWatterson.EsNodB);
    if (!std::isfinite(sigma)) {
        raise(ids::kBadArgument, "varWatterson.EsNodB " + settingText(varWatterson.EsNodB) +
                                     " gives a noise level that is not finite. Expected Es/N0 "
                                     "in dB, or Inf for no noise.");
    }
    return sigma;
}

// What every form of the channel takes from the settings and the host once the caller holds
// the lease on the generator: the delay and the lengths, and the paths' sinusoids, drawn in the
// host's order (rows of path 1, rows of path 2; the noise columns follow).
struct Drawn {
    const Condition* cond;
    std::size_t N, D, M;
    detail::PathGain path1, path2;
    double sigma;
};

Drawn drawPaths(Host& host, std::size_t N, const VarWatterson& varWatterson,
                const VarShapping& varShapping, double sigma) {
    const Condition& cond = selectCondition(varWatterson.model);
    const double S = varShapping.oversamplingFactor;
    const double x = cond.RER * kSymbolRate * S;
    if (!(x - std::floor(x) == 0))
        erro("ERRO! Superamostragem incompativel com o atraso entre raios Watterson desejado.");

    const double fs = S * kSymbolRate;
    const double Ts = 1 / fs;
    const std::size_t D = toSize(roundHalfAway(cond.RER / Ts), "of the path delay in samples");
    const std::size_t M =
        toSize(static_cast<double>(N) + static_cast<double>(D), "of the channel output");

    (void)checkedProduct(N, 2, "of raios");

    // The tap gains take no draws, so they are built after all of them.
    detail::PathGain path1 = drawPath(host, cond, Ts);
    detail::PathGain path2 = drawPath(host, cond, Ts);
    return {&cond, N, D, M, path1, path2, sigma};
}

// Outputs per draw of the v column when it is drawn as the outputs reach it: a multiple of the
// gain block, so that a draw never splits one.
constexpr std::size_t kNoiseChunk = 16 * kBlock;

// The v column, the last draws of the channel: drawn whole beforehand, or a chunk at a time
// (kNoiseChunk outputs) as the outputs reach it, in order; the host gives the same draws either
// way. No run of outputs crosses a chunk.
class VColumn {
  public:
    VColumn(Host& host, RVec& v, std::size_t M, bool whole) : host_(host), v_(v), M_(M) {
        if (whole) drawColumn(host_, M_, v_), chunk_ = kWhole;
    }
    const double* at(std::size_t k) {
        if (chunk_ == kWhole) return v_.data() + k;
        const std::size_t c = k / kNoiseChunk;
        if (c != chunk_) {
            drawColumn(host_, std::min(kNoiseChunk, M_ - c * kNoiseChunk), v_);
            chunk_ = c;
        }
        return v_.data() + (k - c * kNoiseChunk);
    }

  private:
    static constexpr std::size_t kWhole = SIZE_MAX - 1;
    Host& host_;
    RVec& v_;
    std::size_t M_;
    std::size_t chunk_ = SIZE_MAX;
};

// AwgnOut from the input's N samples into out[0 .. M-1]; out may be the input itself (room for
// M samples). The outputs go forward in runs that cross no block of either path, no end of a
// path and no chunk of v. Each run's inputs are copied first into a ring of the last inputs
// (at least D + kBlock of them), from where both paths read them: path 2 reads inputs D samples
// back, which the outputs in place have overwritten by then. The host may stop a long call
// between two runs.
void awgnOutInto(Host& host, const Drawn& dr, const cplx* in, cplx* out, const RVec& u, VColumn& v,
                 CVec& ring) {
    const std::size_t N = dr.N, D = dr.D, M = dr.M;
    // Each path's gains one aligned block at a time (the blocks wfFading builds), made when the
    // outputs first reach them.
    struct Cached {
        const detail::PathGain& gain;
        std::size_t at;  // first sample of the block held
        std::array<cplx, kBlock> g;
        const cplx* from(std::size_t k, std::size_t total) {
            const std::size_t k0 = k - k % kBlock;
            if (k0 != at) gain.block(k0, total, g.data()), at = k0;
            return g.data() + (k - k0);
        }
    };
    Cached one{dr.path1, SIZE_MAX, {}}, two{dr.path2, SIZE_MAX, {}};
    // A multiple of kBlock: a run's inputs, within one block, are contiguous in the ring.
    const std::size_t ringSize = (std::min(D, N) / kBlock + 2) * kBlock;
    ring.resize(ringSize);
    for (std::size_t k = 0, polled = 0; k < M;) {
        if (k >= polled) host.checkInterrupt(), polled = k + kPollEvery;
        const bool first = k < N, second = k >= D && k - D < N;
        std::size_t end = std::min({M, k + kBlock, (k / kNoiseChunk + 1) * kNoiseChunk});
        if (first) end = std::min({end, N, k - k % kBlock + kBlock});
        if (k < D) end = std::min(end, D);
        if (second) end = std::min({end, N + D, (k - D) - (k - D) % kBlock + kBlock + D});
        const std::size_t n = end - k;
        if (first) std::copy(in + k, in + end, ring.data() + k % ringSize);
        const Run r{n,
                    first ? ring.data() + k % ringSize : nullptr,
                    first ? one.from(k, N) : nullptr,
                    second ? ring.data() + (k - D) % ringSize : nullptr,
                    second ? two.from(k - D, N) : nullptr,
                    u.data() + k,
                    v.at(k),
                    nullptr,
                    nullptr,
                    out + k};
        if (first && second)
            emit<true, true, false>(r, dr.sigma);
        else if (first)
            emit<true, false, false>(r, dr.sigma);
        else if (second)
            emit<false, true, false>(r, dr.sigma);
        else
            emit<false, false, false>(r, dr.sigma);
        k = end;
    }
}

}  // namespace

namespace {

// Where wfFading's columns go, taken in order a run at a time: a vector grown within the room
// reserved for it (each run zeroed, then written while in the first-level cache), or storage
// the caller made, written as it stands.
struct GrownColumn {
    CVec& v;
    cplx* take(std::size_t n) { return grow(v, n); }
};
struct ColumnCursor {
    cplx* at;
    cplx* take(std::size_t n) { return std::exchange(at, at + n); }
};

// wfFading's columns from the draws: raios (path 1's gains, then path 2's), and the faded
// signal, the noise and their sum, M samples each. The host may stop a long call between two
// blocks.
template <class Column>
void writeColumns(Host& host, const Drawn& dr, const cplx* in, const RVec& u, const RVec& v,
                  Column raios, Column faded, Column noise, Column out) {
    const std::size_t N = dr.N, D = dr.D;
    const detail::PathGain& path1 = dr.path1;
    const detail::PathGain& path2 = dr.path2;
    const double sigma = dr.sigma;
    const cplx* g1 = nullptr;
    for (std::size_t k0 = 0; k0 < N; k0 += kBlock) {
        if (k0 % kPollEvery == 0) host.checkInterrupt();
        cplx* g = raios.take(std::min(kBlock, N - k0));
        if (k0 == 0) g1 = g;  // the room is taken in one piece: blocks follow one another
        path1.block(k0, N, g);
    }
    // Outputs k .. k+n-1, with room taken for them in the three columns.
    auto run = [&](std::size_t k, std::size_t n, const cplx* in1, const cplx* gain1,
                   const cplx* in2, const cplx* gain2) {
        return Run{n,
                   in1,
                   gain1,
                   in2,
                   gain2,
                   u.data() + k,
                   v.data() + k,
                   faded.take(n),
                   noise.take(n),
                   out.take(n)};
    };

    // Input sample k reaches output k through path 1 and output k + D through path 2. The
    // outputs before D have path 1 only (or nothing, past the input's end).
    for (std::size_t k0 = 0; k0 < D; k0 += kBlock) {
        if (k0 % kPollEvery == 0) host.checkInterrupt();
        const std::size_t n = std::min(kBlock, D - k0);
        const std::size_t one = k0 < N ? std::min(n, N - k0) : 0;
        if (one > 0) emit<true, false>(run(k0, one, in + k0, g1 + k0, nullptr, nullptr), sigma);
        emit<false, false>(run(k0 + one, n - one, nullptr, nullptr, nullptr, nullptr), sigma);
    }
    // Then each block of path 2's gains goes straight into the outputs D samples later.
    for (std::size_t m0 = 0; m0 < N; m0 += kBlock) {
        if (m0 % kPollEvery == 0) host.checkInterrupt();
        const std::size_t n = std::min(kBlock, N - m0);
        cplx* g2 = raios.take(n);
        path2.block(m0, N, g2);
        const std::size_t k0 = m0 + D;
        const std::size_t both = k0 < N ? std::min(n, N - k0) : 0;
        if (both > 0) emit<true, true>(run(k0, both, in + k0, g1 + k0, in + m0, g2), sigma);
        emit<false, true>(run(k0 + both, n - both, nullptr, nullptr, in + m0 + both, g2 + both),
                          sigma);
    }
}

// wfFading's refusals and draws, in its order, with the generator held for f(drawn, u, v),
// which writes the columns.
template <class F>
auto withDraws(Host& host, std::size_t N, const VarWatterson& varWatterson,
               const VarShapping& varShapping, F&& f) {
    const double level = checkSettings(varWatterson, varShapping);
    // Restores the caller's generator on every way out, the oversampling refusal included.
    GeneratorLease lease(host, varWatterson.seed);
    const Drawn dr = drawPaths(host, N, varWatterson, varShapping, level);
    // The host's draw order ends with the u column, then the v column.
    RVec u, v;
    drawColumn(host, dr.M, u);
    drawColumn(host, dr.M, v);
    return f(dr, u, v);
}

}  // namespace

FadingResult wfFading(Host& host, const CVec& WattersonIn, const VarWatterson& varWatterson,
                      const VarShapping& varShapping) {
    return withDraws(host, WattersonIn.size(), varWatterson, varShapping,
                     [&](const Drawn& dr, const RVec& u, const RVec& v) {
                         FadingResult res;
                         res.RER = dr.cond->RER;
                         res.ED = dr.cond->ED;
                         // Each column gets its room once, then grows block by block.
                         res.raios.rows = dr.N;
                         res.raios.cols = 2;
                         reserveFresh(res.raios.data, 2 * dr.N);
                         reserveFresh(res.WattersonOutAwgnIn, dr.M);
                         reserveFresh(res.noise, dr.M);
                         reserveFresh(res.AwgnOut, dr.M);
                         writeColumns(host, dr, WattersonIn.data(), u, v,
                                      GrownColumn{res.raios.data},
                                      GrownColumn{res.WattersonOutAwgnIn}, GrownColumn{res.noise},
                                      GrownColumn{res.AwgnOut});
                         return res;
                     });
}

ChannelPaths wfFadingInto(Host& host, std::span<const cplx> WattersonIn,
                          const VarWatterson& varWatterson, const VarShapping& varShapping,
                          const FadingRoomFn& room) {
    return withDraws(host, WattersonIn.size(), varWatterson, varShapping,
                     [&](const Drawn& dr, const RVec& u, const RVec& v) {
                         const FadingRoom r = room(dr.N, dr.M);
                         writeColumns(host, dr, WattersonIn.data(), u, v, ColumnCursor{r.raios},
                                      ColumnCursor{r.WattersonOutAwgnIn}, ColumnCursor{r.noise},
                                      ColumnCursor{r.AwgnOut});
                         return ChannelPaths{dr.cond->RER, dr.cond->ED};
                     });
}

AwgnOutResult wfFadingAwgnOut(Host& host, const CVec& WattersonIn, const VarWatterson& varWatterson,
                              const VarShapping& varShapping) {
    const double sigma = checkSettings(varWatterson, varShapping);
    GeneratorLease lease(host, varWatterson.seed);
    const Drawn dr = drawPaths(host, WattersonIn.size(), varWatterson, varShapping, sigma);
    RVec u, v;
    drawColumn(host, dr.M, u);
    VColumn whole(host, v, dr.M, true);  // the same calls as wfFading
    AwgnOutResult res;
    res.RER = dr.cond->RER;
    res.ED = dr.cond->ED;
    reserveFresh(res.AwgnOut, dr.M);
    res.AwgnOut.resize(dr.M);
    CVec ring;
    awgnOutInto(host, dr, WattersonIn.data(), res.AwgnOut.data(), u, whole, ring);
    return res;
}

ChannelPaths wfFadingAwgnOutInPlace(Host& host, CVec& signal, const VarWatterson& varWatterson,
                                    const VarShapping& varShapping, ChannelScratch& scratch) {
    const double sigma = checkSettings(varWatterson, varShapping);
    GeneratorLease lease(host, varWatterson.seed);
    const Drawn dr = drawPaths(host, signal.size(), varWatterson, varShapping, sigma);
    drawColumn(host, dr.M, scratch.u);
    VColumn chunks(host, scratch.v, dr.M, false);
    signal.resize(dr.M);
    awgnOutInto(host, dr, signal.data(), signal.data(), scratch.u, chunks, scratch.history);
    return {dr.cond->RER, dr.cond->ED};
}

WattersonPaths wattersonPaths(const std::string& model, const VarShapping& varShapping) {
    const Condition& cond = selectCondition(model);
    const double S = varShapping.oversamplingFactor;
    const double x = cond.RER * kSymbolRate * S;
    if (!(x - std::floor(x) == 0))
        erro("ERRO! Superamostragem incompativel com o atraso entre raios Watterson desejado.");
    const double fs = S * kSymbolRate;
    WattersonPaths p;
    p.ED = cond.ED;
    p.RER = cond.RER;
    p.sampleRate = fs;
    p.delay = toSize(roundHalfAway(cond.RER * fs), "of the path delay in samples");
    p.pathPower = 2 * kAmplitudeStd * kAmplitudeStd;
    return p;
}

}  // namespace wf
