// The host's random generator as the blocks see it, the lease that borrows it for one call, and
// the host's way of stopping a long call.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "core/error.hpp"
#include "core/numeric.hpp"
#include "core/types.hpp"

namespace wf {

// Thrown when the host asks the running call to stop (the user's Ctrl-C). It is not an Error:
// no block catches it; it unwinds the call, and the binding hands the interrupt back to the
// host once every object of the call is gone and the generator restored.
struct Interrupted {};

// The seeds every host takes: whole numbers 0 .. 2^32 - 1. Anything else (NaN, -1, 1.5, 2^32,
// Inf) is refused with kBadSeed before a generator is touched: a host that saturates or rounds
// it would give one stream for many seeds.
inline void checkSeed(double seed) {
    if (isWhole(seed) && seed >= 0 && seed <= 4294967295.0) return;
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", seed);
    raise(ids::kBadSeed,
          "The seed must be a whole number from 0 to 4294967295 (got " + std::string(text) + ").");
}

class Host {
  public:
    virtual ~Host() = default;
    // Select the "twister" generator seeded with `seed`, saving the settings in force before.
    // A seed the generator refuses raises an Error and saves nothing.
    virtual void seedTwister(double seed) = 0;
    // Put back the settings saved by the latest seedTwister. Never throws.
    virtual void restore() noexcept = 0;
    // n uniform draws in the open interval (0, 1), in draw order.
    virtual RVec rand(std::size_t n) = 0;
    // The same draws as rand(n), into `out`, keeping its room where the host can.
    virtual void randInto(RVec& out, std::size_t n) { out = rand(n); }
    // rows x cols standard-normal draws, column-major, in draw order.
    virtual RVec randn(std::size_t rows, std::size_t cols) = 0;
    // The same draws as randn(rows, cols), into `out`: a host that can reuses out's room, so a
    // caller that keeps the vector between calls allocates it once.
    virtual void randnInto(RVec& out, std::size_t rows, std::size_t cols) {
        out = randn(rows, cols);
    }
    // Throws Interrupted when the user asked the host to stop the call. Long loops poll it
    // between blocks of work; a host without interrupts (the embedded one) never throws.
    virtual void checkInterrupt() {}
};

// Polls `host` for an interrupt; no host, no interrupt.
inline void checkInterrupt(Host* host) {
    if (host != nullptr) host->checkInterrupt();
}

// Seeds the host generator on construction and restores it on every way out, errors included,
// so a call never leaves the caller's random stream changed.
class GeneratorLease {
  public:
    GeneratorLease(Host& host, double seed) : host_(host) { host_.seedTwister(seed); }
    ~GeneratorLease() { host_.restore(); }
    GeneratorLease(const GeneratorLease&) = delete;
    GeneratorLease& operator=(const GeneratorLease&) = delete;

  private:
    Host& host_;
};

}  // namespace wf
