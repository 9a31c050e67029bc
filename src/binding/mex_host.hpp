// The host's random generator through call-backs ("rng", "rand", "randn"), with every error of a
// call-back trapped and turned into a wf::Error that names the call-back.
#pragma once

#include <vector>

#include "binding/kinds.hpp"
#include "core/host.hpp"

namespace wf::mex {

class MexHost : public Host {
public:
    MexHost() = default;
    ~MexHost() override;
    MexHost(const MexHost&) = delete;
    MexHost& operator=(const MexHost&) = delete;

    void seedTwister(double seed) override;
    void restore() noexcept override;
    RVec rand(std::size_t n) override;
    RVec randn(std::size_t rows, std::size_t cols) override;

private:
    std::vector<mxArray*> saved_;  // settings returned by "rng", handed back unchanged
};

}  // namespace wf::mex
