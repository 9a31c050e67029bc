#include "embedded/octave_stream.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>

#include "core/cpu.hpp"
#include "core/error.hpp"
#include "core/memory.hpp"
#include "core/numeric.hpp"

namespace wf {

namespace {

constexpr int kN = 624;
constexpr int kM = 397;

// Layer tables of the normal ziggurat: k (acceptance bounds on the 53-bit magnitude),
// w (magnitude to value) and f (density at the layer edges).
struct NormalTables {
    static constexpr double kTailStart = 3.6541528853610088;
    static constexpr double kInvTailStart = 0.27366123732975828;
    static constexpr double kLayerArea = 0.00492867323399;
    static constexpr double kMantissa = 9007199254740992.0;  // 2^53
    std::array<std::int64_t, 256> k{};
    std::array<double, 256> w{}, f{};
    NormalTables() {
        double x1 = kTailStart;
        w[255] = x1 / kMantissa;
        f[255] = std::exp(-0.5 * x1 * x1);
        k[0] = static_cast<std::int64_t>(x1 * f[255] / kLayerArea * kMantissa);
        w[0] = kLayerArea / f[255] / kMantissa;
        f[0] = 1.0;
        for (int i = 254; i > 0; --i) {
            const double x = std::sqrt(-2.0 * std::log(kLayerArea / x1 + f[i + 1]));
            k[i + 1] = static_cast<std::int64_t>(x / x1 * kMantissa);
            w[i] = x / kMantissa;
            f[i] = std::exp(-0.5 * x * x);
            x1 = x;
        }
        k[1] = 0;
    }
};

const NormalTables& normalTables() {
    static const NormalTables t;
    return t;
}

}  // namespace

void OctaveStreamHost::Twister::seed(std::uint32_t key) {
    // init_genrand(19650218), then init_by_array over the one-word key.
    mt[0] = 19650218u;
    for (int j = 1; j < kN; ++j)
        mt[j] = 1812433253u * (mt[j - 1] ^ (mt[j - 1] >> 30)) + static_cast<std::uint32_t>(j);
    int i = 1;
    for (int n = kN; n > 0; --n) {
        mt[i] = (mt[i] ^ ((mt[i - 1] ^ (mt[i - 1] >> 30)) * 1664525u)) + key;
        if (++i >= kN) {
            mt[0] = mt[kN - 1];
            i = 1;
        }
    }
    for (int n = kN - 1; n > 0; --n) {
        mt[i] = (mt[i] ^ ((mt[i - 1] ^ (mt[i - 1] >> 30)) * 1566083941u)) -
                static_cast<std::uint32_t>(i);
        if (++i >= kN) {
            mt[0] = mt[kN - 1];
            i = 1;
        }
    }
    mt[0] = 0x80000000u;
    at = kN;
}

namespace {

inline std::uint32_t twist(std::uint32_t a, std::uint32_t b, std::uint32_t far) {
    const std::uint32_t y = (a & 0x80000000u) | (b & 0x7fffffffu);
    return far ^ (y >> 1) ^ ((y & 1u) ? 0x9908b0dfu : 0u);
}

// The twist on eight neighbouring words at once; the lanes of one step never read a word that
// another lane of the same step writes (the far words lie 227 or 397 places away).
using Lanes = std::uint32_t __attribute__((vector_size(32)));

inline void twistLanes(std::uint32_t* mt, int k, int far) {
    Lanes a, b, c;
    std::memcpy(&a, mt + k, sizeof a);
    std::memcpy(&b, mt + k + 1, sizeof b);
    std::memcpy(&c, mt + far, sizeof c);
    const Lanes y = (a & 0x80000000u) | (b & 0x7fffffffu);
    const Lanes r = c ^ (y >> 1) ^ (-(y & 1u) & 0x9908b0dfu);
    std::memcpy(mt + k, &r, sizeof r);
}

// The reference regeneration of all 624 words, in runs in which no index wraps.
[[gnu::always_inline]] inline void regenerate(std::uint32_t* mt) {
    constexpr int L = sizeof(Lanes) / sizeof(std::uint32_t);
    int k = 0;
    for (; k + L <= kN - kM; k += L) twistLanes(mt, k, k + kM);
    for (; k < kN - kM; ++k) mt[k] = twist(mt[k], mt[k + 1], mt[k + kM]);
    for (; k + L <= kN - 1; k += L) twistLanes(mt, k, k + kM - kN);
    for (; k < kN - 1; ++k) mt[k] = twist(mt[k], mt[k + 1], mt[k + kM - kN]);
    mt[kN - 1] = twist(mt[kN - 1], mt[0], mt[kM - 1]);
}

}  // namespace

// The words of a block are tempered all at once when it is made (a loop the compiler
// vectorizes), so a draw is one load.
namespace {

// The next block of words and their tempered values; integer work, the same in every variant.
[[gnu::always_inline]] inline void nextBlockWith(std::uint32_t* mt, std::uint32_t* tempered) {
    regenerate(mt);
    for (int k = 0; k < kN; ++k) {
        std::uint32_t y = mt[k];
        y ^= y >> 11;
        y ^= (y << 7) & 0x9d2c5680u;
        y ^= (y << 15) & 0xefc60000u;
        y ^= y >> 18;
        tempered[k] = y;
    }
}

void nextBlockGeneric(std::uint32_t* mt, std::uint32_t* tempered) {
    nextBlockWith(mt, tempered);
}

#if WF_CPU_X86
__attribute__((target("avx2"))) void nextBlockAvx2(std::uint32_t* mt, std::uint32_t* tempered) {
    nextBlockWith(mt, tempered);
}
#endif

constexpr cpu::Variant<void (*)(std::uint32_t*, std::uint32_t*)> kNextBlockVariants[] = {
    {cpu::Isa::generic, nextBlockGeneric},
#if WF_CPU_X86
    {cpu::Isa::avx2, nextBlockAvx2},
#endif
};

}  // namespace

void OctaveStreamHost::Twister::refill() {
    cpu::select(kNextBlockVariants)(mt.data(), tempered.data());
    at = 0;
    ++blocks;
}

inline std::uint32_t OctaveStreamHost::Twister::next() {
    if (at >= kN) refill();
    return tempered[at++];
}

OctaveStreamHost::OctaveStreamHost(std::uint32_t seed) {
    streams_.uniform.seed(seed);
    streams_.normal.seed(seed);
}

void OctaveStreamHost::seedTwister(double seed) {
    if (!isWhole(seed) || seed < 0 || seed > 4294967295.0)
        raise(ids::kBadSeed, "The seed must be a whole number from 0 to 4294967295 (got " +
                                 std::to_string(seed) + ").");
    saved_.push_back(streams_);
    streams_.uniform.seed(static_cast<std::uint32_t>(seed));
    streams_.normal.seed(static_cast<std::uint32_t>(seed));
}

void OctaveStreamHost::restore() noexcept {
    if (saved_.empty()) return;
    streams_ = saved_.back();
    saved_.pop_back();
}

namespace {

// (r odd ? -magnitude : magnitude) * w, the sign set without a branch (it is a coin toss):
// negating before or after the exact conversion and the product gives the same double, but
// for a zero magnitude, whose integer negation stays +0.
inline double signed54(std::uint64_t r, std::int64_t magnitude, double w) {
    const double x = static_cast<double>(magnitude) * w;
    const std::uint64_t flip = (r << 63) & (0 - static_cast<std::uint64_t>(magnitude != 0));
    return std::bit_cast<double>(std::bit_cast<std::uint64_t>(x) ^ flip);
}

// (a * 2^26 + b) / 2^53 from two words, a zero result drawn again.
inline double uniform53(OctaveStreamHost::Twister& t) {
    std::uint32_t a, b;
    do {
        a = t.next() >> 5;
        b = t.next() >> 6;
    } while (a == 0 && b == 0);
    return (a * 67108864.0 + b) / 9007199254740992.0;
}

inline double normal54(OctaveStreamHost::Twister& t, const NormalTables& z) {
    for (;;) {
        const std::uint32_t lo = t.next();
        const std::uint32_t hi = t.next() & 0x3FFFFFu;
        const std::uint64_t r = (static_cast<std::uint64_t>(hi) << 32) | lo;
        const auto magnitude = static_cast<std::int64_t>(r >> 1);
        const int layer = static_cast<int>(magnitude & 0xFF);
        const double x = signed54(r, magnitude, z.w[layer]);
        if (magnitude < z.k[layer]) return x;
        if (layer == 0) {
            // The tail beyond the base layer, its sign from a bit the layer choice left unused.
            double xx, yy;
            do {
                xx = -NormalTables::kInvTailStart * std::log(uniform53(t));
                yy = -std::log(uniform53(t));
            } while (yy + yy <= xx * xx);
            return (magnitude & 0x100) ? -NormalTables::kTailStart - xx
                                       : NormalTables::kTailStart + xx;
        }
        if ((z.f[layer - 1] - z.f[layer]) * uniform53(t) + z.f[layer] < std::exp(-0.5 * x * x))
            return x;
    }
}

}  // namespace

double OctaveStreamHost::uniform() {
    return uniform53(streams_.uniform);
}

double OctaveStreamHost::normal() {
    return normal54(streams_.normal, normalTables());
}

RVec OctaveStreamHost::rand(std::size_t n) {
    RVec out;
    randInto(out, n);
    return out;
}

void OctaveStreamHost::randInto(RVec& out, std::size_t n) {
    out.resize(n);
    for (double& v : out) v = uniform53(streams_.uniform);
}

namespace {

// The first step of `trials` draw trials from the words w[0 .. 2 * trials - 1] of a block: the
// value x[p] of trial p and whether it lies inside its layer's rectangle. Four trials at a time:
// on a little-endian machine a pair of words is the 64-bit lane lo | hi << 32, and the magnitude
// (below 2^53) converts to a double exactly through two halves placed in the exponent field of
// 2^52; the product and the sign are those of signed54. (__builtin_bit_cast, not std::bit_cast:
// no function returns a vector, whose ABI would depend on the target.)
using Words = std::uint64_t __attribute__((vector_size(32)));
using Values = double __attribute__((vector_size(32)));

[[gnu::always_inline]] inline void firstStepsWith(const std::uint32_t* w, int trials,
                                                  const NormalTables& z, double* x,
                                                  unsigned char* inside) {
    int p = 0;
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t kExponent52 = 0x4330000000000000u;  // the bits of 2^52
        for (; p + 4 <= trials; p += 4) {
            Words r;
            std::memcpy(&r, w + 2 * p, sizeof r);
            r &= 0x003FFFFFFFFFFFFFu;  // the low word and 22 bits of the high one
            const Words magnitude = r >> 1;
            const Words layer = magnitude & 0xFFu;
            const Values scale = {z.w[layer[0]], z.w[layer[1]], z.w[layer[2]], z.w[layer[3]]};
            const Words bound = {static_cast<std::uint64_t>(z.k[layer[0]]),
                                 static_cast<std::uint64_t>(z.k[layer[1]]),
                                 static_cast<std::uint64_t>(z.k[layer[2]]),
                                 static_cast<std::uint64_t>(z.k[layer[3]])};
            const Values high =
                __builtin_bit_cast(Values, (magnitude >> 32) | kExponent52) - 0x1p52;
            const Values low =
                __builtin_bit_cast(Values, (magnitude & 0xFFFFFFFFu) | kExponent52) - 0x1p52;
            const Values v = (high * 0x1p32 + low) * scale;
            const Words nonzero = reinterpret_cast<Words>(magnitude != 0);
            const Words flip = (r << 63) & nonzero;
            const Values signedV = __builtin_bit_cast(Values, __builtin_bit_cast(Words, v) ^ flip);
            // Both below 2^53: the unsigned order is the signed one.
            const Words in = reinterpret_cast<Words>(magnitude < bound);
            std::memcpy(x + p, &signedV, sizeof signedV);
            for (int l = 0; l < 4; ++l) inside[p + l] = in[l] != 0;
        }
    }
    for (; p < trials; ++p) {
        const std::uint32_t lo = w[2 * p];
        const std::uint32_t hi = w[2 * p + 1] & 0x3FFFFFu;
        const std::uint64_t r = (static_cast<std::uint64_t>(hi) << 32) | lo;
        const auto magnitude = static_cast<std::int64_t>(r >> 1);
        const int layer = static_cast<int>(magnitude & 0xFF);
        x[p] = signed54(r, magnitude, z.w[layer]);
        inside[p] = magnitude < z.k[layer];
    }
}

void firstStepsGeneric(const std::uint32_t* w, int trials, const NormalTables& z, double* x,
                       unsigned char* inside) {
    firstStepsWith(w, trials, z, x, inside);
}

#if WF_CPU_X86
__attribute__((target("avx2"))) void firstStepsAvx2(const std::uint32_t* w, int trials,
                                                    const NormalTables& z, double* x,
                                                    unsigned char* inside) {
    firstStepsWith(w, trials, z, x, inside);
}
#endif

constexpr cpu::Variant<void (*)(const std::uint32_t*, int, const NormalTables&, double*,
                                unsigned char*)>
    kFirstStepVariants[] = {
        {cpu::Isa::generic, firstStepsGeneric},
#if WF_CPU_X86
        {cpu::Isa::avx2, firstStepsAvx2},
#endif
};

}  // namespace

// The same draws as n calls of normal(). Every draw takes its words in pairs (the 54-bit word,
// and each uniform of the edge and tail cases), so draw trials start at even words of a block
// and never straddle two. The first step of every trial left in the block is worked out at
// once; a trial outside its layer's rectangle goes through normal54 from its first word, and
// the trials worked out beyond the words it takes still hold unless it made a new block.
RVec OctaveStreamHost::randn(std::size_t rows, std::size_t cols) {
    RVec out;
    randnInto(out, rows, cols);
    return out;
}

void OctaveStreamHost::randnInto(RVec& out, std::size_t rows, std::size_t cols) {
    const std::size_t n = checkedProduct(rows, cols, "of the normal draw");
    out.clear();
    if (out.capacity() < n) {
        RVec().swap(out);
        out.reserve(n);  // written once, straight away: huge pages save most first-touch faults
        adviseHugePages(out.data(), n * sizeof(double));
    }
    const NormalTables& z = normalTables();
    const auto firstSteps = cpu::select(kFirstStepVariants);
    Twister& t = streams_.normal;
    std::array<double, kN / 2> x;
    std::array<unsigned char, kN / 2> inside;
    while (out.size() < n) {
        if (t.at >= kN) t.refill();
        if (t.at % 2 != 0) {  // never after whole trials; kept exact all the same
            out.push_back(normal54(t, z));
            continue;
        }
        const int first = t.at;
        const int trials =
            static_cast<int>(std::min<std::size_t>((kN - first) / 2, n - out.size()));
        firstSteps(t.tempered.data() + first, trials, z, x.data(), inside.data());
        const std::uint64_t block = t.blocks;
        for (int p = 0; p < trials && out.size() < n;) {
            if (inside[p]) {  // a run of accepted trials goes in at once
                int q = p + 1;
                while (q < trials && inside[q]) ++q;
                q = static_cast<int>(std::min<std::size_t>(q, p + (n - out.size())));
                out.insert(out.end(), x.begin() + p, x.begin() + q);
                p = q;
                t.at = first + 2 * p;
                continue;
            }
            t.at = first + 2 * p;
            out.push_back(normal54(t, z));
            if (t.blocks != block) break;
            p = (t.at - first) / 2;
        }
    }
}

}  // namespace wf
