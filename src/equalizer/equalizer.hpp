// Probe-aided channel estimation and equalization of the data frames.
#pragma once

#include "core/types.hpp"
#include "setup/records.hpp"

namespace wf {

struct EqualizeResult {
    CVec out;              // equalized data symbols, laid out as wfUnpack's out
    CMat channelEstimate;  // one column per probe, one row per symbol-spaced delay
    RVec noiseVariance;    // estimated noise variance of every data symbol after equalization
};

EqualizeResult wfEqualize(const CVec& SymbolsIn, const Milstd& milstd);

}  // namespace wf
