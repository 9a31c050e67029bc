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

std::uint32_t TwisterHost::next() {
    auto& mt = state_.mt;
    if (state_.mti >= kN) {
        for (int k = 0; k < kN; ++k) {
            std::uint32_t y = (mt[k] & kUpper) | (mt[(k + 1) % kN] & kLower);
            mt[k] = mt[(k + kM) % kN] ^ (y >> 1) ^ ((y & 1u) ? kMatrixA : 0u);
        }
        state_.mti = 0;
    }
    std::uint32_t y = mt[state_.mti++];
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

// Marsaglia's polar method: exact, uses two uniforms per trial and keeps the first value.
double TwisterHost::normal() {
    for (;;) {
        double u = 2.0 * uniform() - 1.0;
        double v = 2.0 * uniform() - 1.0;
        double s = u * u + v * v;
        if (s > 0.0 && s < 1.0) return u * std::sqrt(-2.0 * std::log(s) / s);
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
