// A host generator that draws exactly what Octave's "twister" generators draw after
// rng(seed, "twister"), so that a chain run on the embedded host and the same chain run through
// the plug-ins in Octave see the same data bits, fading and noise.
//
// Octave keeps one Mersenne Twister state per distribution: rng(seed) seeds the uniform and the
// normal state alike (init_by_array with the one-word key {seed}); rand continues the first,
// randn the second. Uniform draws are (a·2^26 + b) / 2^53 from two words (a = w >> 5,
// b = w >> 6, a zero result drawn again); normal draws are the 256-layer ziggurat on 54-bit
// words (53 bits of magnitude and a sign bit) with Marsaglia's tail.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/host.hpp"

namespace wf {

class OctaveStreamHost : public Host {
  public:
    explicit OctaveStreamHost(std::uint32_t seed = 0);

    void seedTwister(double seed) override;  // refuses seeds outside whole 0..2^32-1
    void restore() noexcept override;
    RVec rand(std::size_t n) override;
    void randInto(RVec& out, std::size_t n) override;
    RVec randn(std::size_t rows, std::size_t cols) override;
    void randnInto(RVec& out, std::size_t rows, std::size_t cols) override;

    double uniform();  // the next draw of rand
    double normal();   // the next draw of randn

    // One Mersenne Twister: its 624 words and the next one to draw (624: regenerate first).
    struct Twister {
        std::array<std::uint32_t, 624> mt{};
        std::array<std::uint32_t, 624> tempered{};  // the block's words as drawn
        int at = 624;
        std::uint64_t blocks = 0;      // blocks made so far
        void seed(std::uint32_t key);  // init_by_array with the key {key}
        void refill();                 // the next block of 624 words
        std::uint32_t next();
        bool operator==(const Twister&) const = default;
    };

  private:
    struct Streams {
        Twister uniform, normal;
    };
    Streams streams_;
    std::vector<Streams> saved_;
};

}  // namespace wf
