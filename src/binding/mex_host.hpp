// The host's random generator through call-backs ("rng", "rand", "randn"), with every error of a
// call-back trapped and turned into a wf::Error that names the call-back, and every exception
// the host throws (a Ctrl-C) kept for the gateway and unwound as wf::Interrupted.
#pragma once

#include <string>
#include <vector>

#include "binding/kinds.hpp"
#include "core/host.hpp"

namespace wf::mex {

// Calls the host function `name` with one result (owned by the caller); its errors become a
// wf::Error ("wf:hostCallback") naming `what`, a Ctrl-C is kept for the gateway.
mxArray* callHost(const char* name, int nin, mxArray** in, const std::string& what);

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
    void randnInto(RVec& out, std::size_t rows, std::size_t cols) override;
    void checkInterrupt() override;

  private:
    // The caller's generator as found: "rng" settings (the twister states), and for a caller on
    // the legacy generators, which "rng" does not record, the seeds of rand and randn with the
    // arguments that put them back. Every array is made when saving, so that restoring
    // allocates nothing.
    enum class Legacy { kUnknown, kNo, kYes };
    struct Saved {
        mxArray* settings = nullptr;
        mxArray* randSeed[2] = {nullptr, nullptr};   // "seed", value
        mxArray* randnSeed[2] = {nullptr, nullptr};  // "seed", value
        mxArray* state = nullptr;                    // "state", to query the twister
        Legacy legacy = Legacy::kUnknown;
        void release() noexcept;
    };
    enum class Moved { kNothing, kLegacySeed, kTwister };
    static Moved movedSince(const Saved& s) noexcept;
    std::vector<Saved> saved_;
};

}  // namespace wf::mex
