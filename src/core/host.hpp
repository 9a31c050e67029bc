// The host's random generator as the blocks see it, and the lease that borrows it for one call.
#pragma once

#include <cstddef>

#include "core/types.hpp"

namespace wf {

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
    // rows x cols standard-normal draws, column-major, in draw order.
    virtual RVec randn(std::size_t rows, std::size_t cols) = 0;
};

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
