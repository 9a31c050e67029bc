#include "embedded/twister.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/cpu.hpp"
#include "core/error.hpp"
#include "core/memory.hpp"
#include "core/numeric.hpp"

#if WF_CPU_X86
#include <immintrin.h>
#endif

namespace wf {

namespace {
constexpr int kN = 624;
constexpr int kM = 397;
constexpr std::uint32_t kMatrixA = 0x9908b0dfu;
constexpr std::uint32_t kUpper = 0x80000000u;
constexpr std::uint32_t kLower = 0x7fffffffu;

[[gnu::always_inline]] inline std::uint32_t twist(std::uint32_t a, std::uint32_t b,
                                                  std::uint32_t c) {
    const std::uint32_t y = (a & kUpper) | (b & kLower);
    return c ^ (y >> 1) ^ ((y & 1u) ? kMatrixA : 0u);
}

[[gnu::always_inline]] inline std::uint32_t temper(std::uint32_t y) {
    y ^= (y >> 11);
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    y ^= (y >> 18);
    return y;
}

// The twist on L neighbouring words at once. The lanes of one step never read a word another
// lane of the same step writes: the first run reads only words not yet replaced, the second
// reads new words 227 places back, and L is far below that.
using Lanes4 = std::uint32_t __attribute__((vector_size(16)));
using Lanes8 = std::uint32_t __attribute__((vector_size(32)));
using Lanes16 = std::uint32_t __attribute__((vector_size(64)));

// mt[k + l] = twist(mt[k + l], mt[k + l + 1], mt[far + l]) for the lanes l of U.
template <class U>
[[gnu::always_inline]] inline void twistLanes(std::uint32_t* mt, int k, int far) {
    U a, b, c;
    std::memcpy(&a, mt + k, sizeof a);
    std::memcpy(&b, mt + k + 1, sizeof b);
    std::memcpy(&c, mt + far, sizeof c);
    const U y = (a & kUpper) | (b & kLower);
    const U r = c ^ (y >> 1) ^ (-(y & 1u) & kMatrixA);
    std::memcpy(mt + k, &r, sizeof r);
}

template <class U>
[[gnu::always_inline]] inline void regenerateWith(std::uint32_t* mt) {
    constexpr int L = sizeof(U) / sizeof(std::uint32_t);
    int k = 0;
    for (; k + L <= kN - kM; k += L) twistLanes<U>(mt, k, k + kM);
    for (; k < kN - kM; ++k) mt[k] = twist(mt[k], mt[k + 1], mt[k + kM]);
    for (; k + L <= kN - 1; k += L) twistLanes<U>(mt, k, k + kM - kN);
    for (; k < kN - 1; ++k) mt[k] = twist(mt[k], mt[k + 1], mt[k + kM - kN]);
    mt[kN - 1] = twist(mt[kN - 1], mt[0], mt[kM - 1]);
}

void regenerateGeneric(std::uint32_t* mt) {
    regenerateWith<Lanes4>(mt);
}

#if WF_CPU_X86
__attribute__((target("avx2"))) void regenerateAvx2(std::uint32_t* mt) {
    regenerateWith<Lanes8>(mt);
}
__attribute__((target("avx512f"))) void regenerateAvx512(std::uint32_t* mt) {
    regenerateWith<Lanes16>(mt);
}
#endif

// Integer work: every variant gives the same words.
using RegenerateFn = void (*)(std::uint32_t*);
constexpr cpu::Variant<RegenerateFn> kRegenerateVariants[] = {
    {cpu::Isa::generic, regenerateGeneric},
#if WF_CPU_X86
    {cpu::Isa::avx2, regenerateAvx2},
    {cpu::Isa::avx512, regenerateAvx512},
#endif
};

}  // namespace

TwisterHost::TwisterHost(std::uint32_t seed) {
    init(seed);
}

// Reference initialisation of MT19937 (init_genrand).
void TwisterHost::init(std::uint32_t seed) {
    state_.mt[0] = seed;
    for (int i = 1; i < kN; ++i) {
        std::uint32_t prev = state_.mt[i - 1];
        state_.mt[i] = 1812433253u * (prev ^ (prev >> 30)) + static_cast<std::uint32_t>(i);
    }
    state_.mti = kN;
}

// Regenerates the whole state block at once: the reference genrand_int32 loop, split in three
// runs so no index wraps inside the loop, several words per step.
void TwisterHost::regenerate() {
    cpu::select(kRegenerateVariants)(state_.mt.data());
    state_.mti = 0;
    ++blocks_;
}

inline std::uint32_t TwisterHost::next() {
    if (state_.mti >= kN) regenerate();
    return temper(state_.mt[state_.mti++]);
}

void TwisterHost::seedTwister(double seed) {
    checkSeed(seed);
    saved_.push_back(state_);
    init(static_cast<std::uint32_t>(seed));
}

void TwisterHost::restore() noexcept {
    if (saved_.empty()) return;
    state_ = saved_.back();
    saved_.pop_back();
}

// 53-bit uniform, shifted by half a unit so that neither 0 nor 1 can occur.
double TwisterHost::uniform() {
    std::uint32_t a = next() >> 5;
    std::uint32_t b = next() >> 6;
    return (static_cast<double>(a) * 67108864.0 + static_cast<double>(b) + 0.5) /
           9007199254740992.0;
}

namespace {

// Ziggurat of 128 layers for the standard normal (Marsaglia and Tsang, in Doornik's form with
// double-precision uniforms): layer edges x[0..128] and the ratios x[i+1]/x[i].
constexpr int kLayers = 128;
constexpr double kTailStart = 3.442619855899;
constexpr double kLayerArea = 9.91256303526217e-3;

struct Ziggurat {
    std::array<double, kLayers + 1> x{};
    std::array<double, kLayers> ratio{};
    Ziggurat() {
        double f = std::exp(-0.5 * kTailStart * kTailStart);
        x[0] = kLayerArea / f;
        x[1] = kTailStart;
        x[kLayers] = 0.0;
        for (int i = 2; i < kLayers; ++i) {
            x[i] = std::sqrt(-2.0 * std::log(kLayerArea / x[i - 1] + f));
            f = std::exp(-0.5 * x[i] * x[i]);
        }
        for (int i = 0; i < kLayers; ++i) ratio[i] = x[i + 1] / x[i];
    }
};

const Ziggurat& ziggurat() {
    static const Ziggurat z;
    return z;
}

// Trials worked out ahead: for trial t on the raw state words mt[2t] and mt[2t+1], the draw
// u*x[layer] that normal() returns when the point falls inside its layer's rectangle, and bit t
// of `inside` telling whether it does.
struct Trials {
    static constexpr std::size_t kMax = kN / 2;
    double draw[kMax];
    std::uint64_t inside[(kMax + 63) / 64];

    // The first trial from t on (t < count) that falls outside its rectangle, or count.
    std::size_t firstOutside(std::size_t t, std::size_t count) const {
        std::size_t w = t / 64;
        std::uint64_t out = ~inside[w] >> (t % 64);
        if (out != 0) return std::min(count, t + static_cast<std::size_t>(__builtin_ctzll(out)));
        for (++w; w * 64 < count; ++w)
            if (~inside[w] != 0)
                return std::min(count,
                                w * 64 + static_cast<std::size_t>(__builtin_ctzll(~inside[w])));
        return count;
    }
};

[[gnu::always_inline]] inline void trialsWith(const std::uint32_t* mt, std::size_t from,
                                              std::size_t count, const Ziggurat& z, Trials& out) {
    for (std::size_t t = from; t < count; ++t) {
        const std::uint32_t a = temper(mt[2 * t]);
        const std::uint32_t b = temper(mt[2 * t + 1]);
        const unsigned layer = (a & 0x1fu) | ((b & 0x3u) << 5);
        const double u =
            2.0 * ((static_cast<double>(a >> 5) * 67108864.0 + static_cast<double>(b >> 6) + 0.5) /
                   9007199254740992.0) -
            1.0;
        const std::uint64_t bit = std::uint64_t{1} << (t % 64);
        if (t % 64 == 0) out.inside[t / 64] = 0;
        if (std::fabs(u) < z.ratio[layer]) out.inside[t / 64] |= bit;
        out.draw[t] = u * z.x[layer];
    }
}

void trialsGeneric(const std::uint32_t* mt, std::size_t count, const Ziggurat& z, Trials& out) {
    trialsWith(mt, 0, count, z, out);
}

#if WF_CPU_X86
// Four trials per step, each lane rounding as trialsWith does: the integers below 2^27 become
// doubles exactly through the 2^52 bias, and 2*(s/2^53) is the exact product s*2^-52.
__attribute__((target("avx2"))) void trialsAvx2(const std::uint32_t* mt, std::size_t count,
                                                const Ziggurat& z, Trials& out) {
    const __m256i mask1 = _mm256_set1_epi32(static_cast<int>(0x9d2c5680u));
    const __m256i mask2 = _mm256_set1_epi32(static_cast<int>(0xefc60000u));
    const __m256i low32 = _mm256_set1_epi64x(0xffffffffll);
    const __m256i bias = _mm256_set1_epi64x(0x4330000000000000ll);
    const __m256d two52 = _mm256_set1_pd(4503599627370496.0);
    const __m256d two26 = _mm256_set1_pd(67108864.0);
    const __m256d half = _mm256_set1_pd(0.5);
    const __m256d twoMinus52 = _mm256_set1_pd(0x1p-52);
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d sign = _mm256_set1_pd(-0.0);
    std::size_t t = 0;
    for (; t + 4 <= count; t += 4) {
        // Words a0 b0 a1 b1 ...: lane l of the 64-bit view holds trial t+l, a low and b high.
        __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mt + 2 * t));
        y = _mm256_xor_si256(y, _mm256_srli_epi32(y, 11));
        y = _mm256_xor_si256(y, _mm256_and_si256(_mm256_slli_epi32(y, 7), mask1));
        y = _mm256_xor_si256(y, _mm256_and_si256(_mm256_slli_epi32(y, 15), mask2));
        y = _mm256_xor_si256(y, _mm256_srli_epi32(y, 18));
        const __m256i a = _mm256_and_si256(y, low32);
        const __m256i b = _mm256_srli_epi64(y, 32);
        const __m256i layer =
            _mm256_or_si256(_mm256_and_si256(a, _mm256_set1_epi64x(0x1f)),
                            _mm256_slli_epi64(_mm256_and_si256(b, _mm256_set1_epi64x(0x3)), 5));
        const __m256d ah = _mm256_sub_pd(
            _mm256_castsi256_pd(_mm256_or_si256(_mm256_srli_epi64(a, 5), bias)), two52);
        const __m256d bl = _mm256_sub_pd(
            _mm256_castsi256_pd(_mm256_or_si256(_mm256_srli_epi64(b, 6), bias)), two52);
        const __m256d s = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(ah, two26), bl), half);
        const __m256d u = _mm256_sub_pd(_mm256_mul_pd(s, twoMinus52), one);
        const __m256d ratio = _mm256_i64gather_pd(z.ratio.data(), layer, 8);
        const __m256d edge = _mm256_i64gather_pd(z.x.data(), layer, 8);
        const unsigned in = static_cast<unsigned>(
            _mm256_movemask_pd(_mm256_cmp_pd(_mm256_andnot_pd(sign, u), ratio, _CMP_LT_OQ)));
        _mm256_storeu_pd(out.draw + t, _mm256_mul_pd(u, edge));
        if (t % 64 == 0) out.inside[t / 64] = 0;
        out.inside[t / 64] |= std::uint64_t{in} << (t % 64);
    }
    trialsWith(mt, t, count, z, out);
}

// Eight trials per step, as trialsAvx2. The target brings FMA, but a fused multiply-add rounds
// alike here: both products (by 2^26 of an integer below 2^27, and by 2^-52) are exact.
__attribute__((target("avx512f"))) void trialsAvx512(const std::uint32_t* mt, std::size_t count,
                                                     const Ziggurat& z, Trials& out) {
    using Words = std::uint32_t __attribute__((vector_size(64)));
    using Pairs = std::uint64_t __attribute__((vector_size(64)));
    const __m512i bias = _mm512_set1_epi64(0x4330000000000000ll);
    const __m512d two52 = _mm512_set1_pd(4503599627370496.0);
    const __m512d two26 = _mm512_set1_pd(67108864.0);
    const __m512d half = _mm512_set1_pd(0.5);
    const __m512d twoMinus52 = _mm512_set1_pd(0x1p-52);
    const __m512d one = _mm512_set1_pd(1.0);
    std::size_t t = 0;
    for (; t + 8 <= count; t += 8) {
        Words y;
        std::memcpy(&y, mt + 2 * t, sizeof y);
        y ^= y >> 11;
        y ^= (y << 7) & 0x9d2c5680u;
        y ^= (y << 15) & 0xefc60000u;
        y ^= y >> 18;
        const Pairs w = reinterpret_cast<Pairs>(y);
        const Pairs a = w & 0xffffffffu;
        const Pairs b = w >> 32;
        const __m512i layer = reinterpret_cast<__m512i>((a & 0x1fu) | ((b & 0x3u) << 5));
        const __m512d ah =
            _mm512_sub_pd(_mm512_castsi512_pd(reinterpret_cast<__m512i>(a >> 5) | bias), two52);
        const __m512d bl =
            _mm512_sub_pd(_mm512_castsi512_pd(reinterpret_cast<__m512i>(b >> 6) | bias), two52);
        const __m512d s = _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(ah, two26), bl), half);
        const __m512d u = _mm512_sub_pd(_mm512_mul_pd(s, twoMinus52), one);
        const __m512d ratio =
            _mm512_mask_i64gather_pd(_mm512_setzero_pd(), 0xff, layer, z.ratio.data(), 8);
        const __m512d edge =
            _mm512_mask_i64gather_pd(_mm512_setzero_pd(), 0xff, layer, z.x.data(), 8);
        const unsigned in = _mm512_cmp_pd_mask(_mm512_abs_pd(u), ratio, _CMP_LT_OQ);
        _mm512_storeu_pd(out.draw + t, _mm512_mul_pd(u, edge));
        if (t % 64 == 0) out.inside[t / 64] = 0;
        out.inside[t / 64] |= std::uint64_t{in} << (t % 64);
    }
    trialsWith(mt, t, count, z, out);
}
#endif

// Each lane rounds as trialsWith does: every variant gives the same draws.
using TrialsFn = void (*)(const std::uint32_t*, std::size_t, const Ziggurat&, Trials&);
constexpr cpu::Variant<TrialsFn> kTrialsVariants[] = {
    {cpu::Isa::generic, trialsGeneric},
#if WF_CPU_X86
    {cpu::Isa::avx2, trialsAvx2},
    {cpu::Isa::avx512, trialsAvx512},
#endif
};

}  // namespace

// Exact standard-normal draws by the ziggurat method. Each trial takes two 32-bit outputs: their
// top 53 bits form the uniform, as in uniform(), and 7 of the 11 low bits left over pick the
// layer. The rare edge and tail cases take further uniforms.
double TwisterHost::normal() {
    const Ziggurat& z = ziggurat();
    for (;;) {
        std::uint32_t a = next();
        std::uint32_t b = next();
        unsigned layer = (a & 0x1fu) | ((b & 0x3u) << 5);
        double u =
            2.0 * ((static_cast<double>(a >> 5) * 67108864.0 + static_cast<double>(b >> 6) + 0.5) /
                   9007199254740992.0) -
            1.0;
        if (std::fabs(u) < z.ratio[layer]) return u * z.x[layer];
        if (layer == 0) {
            // The tail beyond the base layer's edge (Marsaglia's method).
            double t, y;
            do {
                t = std::log(uniform()) / kTailStart;
                y = std::log(uniform());
            } while (-2.0 * y < t * t);
            return u < 0 ? t - kTailStart : kTailStart - t;
        }
        double v = u * z.x[layer];
        double f0 = std::exp(-0.5 * (z.x[layer] * z.x[layer] - v * v));
        double f1 = std::exp(-0.5 * (z.x[layer + 1] * z.x[layer + 1] - v * v));
        if (f1 + uniform() * (f0 - f1) < 1.0) return v;
    }
}

RVec TwisterHost::rand(std::size_t n) {
    RVec out(n);
    for (auto& x : out) x = uniform();
    return out;
}

// Appends the same draws as n calls of normal() would give. The first step of the trials left
// in the current block is worked out at once, straight from the state words; a trial outside
// its rectangle goes back to normal() from its first word, so that the edge and tail cases take
// their further words just as they would there. Those come in pairs, as trials do, so the
// trials worked out beyond them still hold unless the block was regenerated meanwhile.
void TwisterHost::appendNormal(RVec& out, std::size_t n) {
    const Ziggurat& z = ziggurat();
    Trials trials;
    const std::size_t target = out.size() + n;
    while (out.size() < target) {
        const std::size_t i = out.size();
        if (state_.mti >= kN) regenerate();
        const int base = state_.mti;
        // At most one draw per trial, so the trials need not outnumber the draws wanted.
        const std::size_t count = std::min(static_cast<std::size_t>(kN - base) / 2, target - i);
        if (count == 0) {  // a trial across the end of the block
            out.push_back(normal());
            continue;
        }
        const std::uint32_t* mt = state_.mt.data() + base;
        cpu::select(kTrialsVariants)(mt, count, z, trials);
        const std::uint64_t blocks = blocks_;
        std::size_t t = 0;
        for (;;) {
            const std::size_t end = trials.firstOutside(t, count);
            out.insert(out.end(), trials.draw + t, trials.draw + end);
            t = end;
            state_.mti = base + 2 * static_cast<int>(t);
            if (t == count) break;
            out.push_back(normal());
            const int used = state_.mti - base;
            if (blocks_ != blocks || used % 2 != 0 || static_cast<std::size_t>(used) >= 2 * count)
                break;
            t = static_cast<std::size_t>(used / 2);
        }
    }
}

RVec TwisterHost::randn(std::size_t rows, std::size_t cols) {
    const std::size_t n = checkedProduct(rows, cols, "of the normal draw");
    RVec out;
    out.reserve(n);
    adviseHugePages(out.data(), n * sizeof(double));
    appendNormal(out, n);
    return out;
}

}  // namespace wf
