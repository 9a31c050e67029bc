// The embedded host's generator: 32-bit Mersenne Twister, seedable, settings saved and restored.
// Its word stream is std::mt19937's from the same seed (tests/unit/kernels_test.cpp checks it);
// it is written out here because the normal draws work on whole state blocks at once, with
// vector variants (core/cpu): 4x the normal draws per second of the same ziggurat on
// std::mt19937, which would add about 20 ms to each "long" mode channel call
// (bench/embedded_bench.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/host.hpp"

namespace wf {

class TwisterHost : public Host {
  public:
    explicit TwisterHost(std::uint32_t seed = 0);

    void seedTwister(double seed) override;  // refuses seeds outside whole 0..2^32-1
    void restore() noexcept override;
    RVec rand(std::size_t n) override;
    RVec randn(std::size_t rows, std::size_t cols) override;

    double uniform();  // one draw in (0, 1), 53 bits
    double normal();   // one standard-normal draw (ziggurat, exact)

    struct State {
        std::array<std::uint32_t, 624> mt{};
        int mti = 0;
        bool operator==(const State&) const = default;
    };
    const State& state() const { return state_; }
    std::size_t savedDepth() const { return saved_.size(); }

  private:
    std::uint32_t next();
    void regenerate();
    void init(std::uint32_t seed);
    void appendNormal(RVec& out, std::size_t n);  // n normal() draws in a row
    State state_;
    std::vector<State> saved_;
    std::uint64_t blocks_ = 0;  // regenerations so far, to tell when worked-out trials went stale
};

}  // namespace wf
