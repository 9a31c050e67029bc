#include "embedded/octave_stream.hpp"

#include <cmath>
#include <string>

#include "core/error.hpp"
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

std::uint32_t OctaveStreamHost::Twister::next() {
    if (at >= kN) {
        for (int k = 0; k < kN; ++k) {
            const std::uint32_t y = (mt[k] & 0x80000000u) | (mt[(k + 1) % kN] & 0x7fffffffu);
            mt[k] = mt[(k + kM) % kN] ^ (y >> 1) ^ ((y & 1u) ? 0x9908b0dfu : 0u);
        }
        at = 0;
    }
    std::uint32_t y = mt[at++];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    y ^= y >> 18;
    return y;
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

double OctaveStreamHost::uniformFrom(Twister& t) {
    std::uint32_t a, b;
    do {
        a = t.next() >> 5;
        b = t.next() >> 6;
    } while (a == 0 && b == 0);
    return (a * 67108864.0 + b) / 9007199254740992.0;
}

double OctaveStreamHost::uniform() {
    return uniformFrom(streams_.uniform);
}

double OctaveStreamHost::normal() {
    const NormalTables& z = normalTables();
    Twister& t = streams_.normal;
    for (;;) {
        const std::uint32_t lo = t.next();
        const std::uint32_t hi = t.next() & 0x3FFFFFu;
        const std::uint64_t r = (static_cast<std::uint64_t>(hi) << 32) | lo;
        const auto magnitude = static_cast<std::int64_t>(r >> 1);
        const int layer = static_cast<int>(magnitude & 0xFF);
        const double x = static_cast<double>((r & 1) ? -magnitude : magnitude) * z.w[layer];
        if (magnitude < z.k[layer]) return x;
        if (layer == 0) {
            // The tail beyond the base layer, its sign from a bit the layer choice left unused.
            double xx, yy;
            do {
                xx = -NormalTables::kInvTailStart * std::log(uniformFrom(t));
                yy = -std::log(uniformFrom(t));
            } while (yy + yy <= xx * xx);
            return (magnitude & 0x100) ? -NormalTables::kTailStart - xx
                                       : NormalTables::kTailStart + xx;
        }
        if ((z.f[layer - 1] - z.f[layer]) * uniformFrom(t) + z.f[layer] < std::exp(-0.5 * x * x))
            return x;
    }
}

RVec OctaveStreamHost::rand(std::size_t n) {
    RVec out(n);
    for (double& v : out) v = uniform();
    return out;
}

RVec OctaveStreamHost::randn(std::size_t rows, std::size_t cols) {
    RVec out(checkedProduct(rows, cols, "of the normal draw"));
    for (double& v : out) v = normal();
    return out;
}

}  // namespace wf
