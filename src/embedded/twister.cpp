#include "embedded/twister.hpp"

#include <cmath>

#include "core/error.hpp"
#include "core/numeric.hpp"

namespace wf {

namespace {
constexpr int kN = 624;
constexpr int kM = 397;
constexpr std::uint32_t kMatrixA = 0x9908b0dfu;
constexpr std::uint32_t kUpper = 0x80000000u;
constexpr std::uint32_t kLower = 0x7fffffffu;
}  // namespace

TwisterHost::TwisterHost(std::uint32_t seed) { init(seed); }

// Reference initialisation of MT19937 (init_genrand).
void TwisterHost::init(std::uint32_t seed) {
    state_.mt[0] = seed;
    for (int i = 1; i < kN; ++i) {
        std::uint32_t prev = state_.mt[i - 1];
        state_.mt[i] = 1812433253u * (prev ^ (prev >> 30)) + static_cast<std::uint32_t>(i);
    }
    state_.mti = kN;
}

// Regenerates the whole state block at once (the reference genrand_int32 loop, split in three
// runs so no index wraps inside the loop).
void TwisterHost::regenerate() {
    auto& mt = state_.mt;
    auto twist = [](std::uint32_t a, std::uint32_t b, std::uint32_t c) {
        std::uint32_t y = (a & kUpper) | (b & kLower);
        return c ^ (y >> 1) ^ ((y & 1u) ? kMatrixA : 0u);
    };
    int k = 0;
    for (; k < kN - kM; ++k) mt[k] = twist(mt[k], mt[k + 1], mt[k + kM]);
    for (; k < kN - 1; ++k) mt[k] = twist(mt[k], mt[k + 1], mt[k + kM - kN]);
    mt[kN - 1] = twist(mt[kN - 1], mt[0], mt[kM - 1]);
    state_.mti = 0;
}

inline std::uint32_t TwisterHost::next() {
    if (state_.mti >= kN) regenerate();
    std::uint32_t y = state_.mt[state_.mti++];
    y ^= (y >> 11);
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    y ^= (y >> 18);
    return y;
}

void TwisterHost::seedTwister(double seed) {
    if (!isWhole(seed) || seed < 0 || seed > 4294967295.0)
        raise(ids::kBadSeed,
              "The seed must be a whole number from 0 to 4294967295 (got " +
                  std::to_string(seed) + ").");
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
        double u = 2.0 * ((static_cast<double>(a >> 5) * 67108864.0 +
                           static_cast<double>(b >> 6) + 0.5) /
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

RVec TwisterHost::randn(std::size_t rows, std::size_t cols) {
    RVec out(checkedProduct(rows, cols, "of the normal draw"));
    for (auto& x : out) x = normal();
    return out;
}

}  // namespace wf
