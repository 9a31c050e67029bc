// Soft demapping and the tail-biting Viterbi decoder.
#pragma once

#include "core/types.hpp"
#include "setup/records.hpp"

namespace wf {

struct SoftDemapResult {
    RVec out;  // one log-likelihood ratio per bit (positive: 0 more likely), DemapOut's order
};

// noiseVariance: one value for every symbol, or a single value for all.
SoftDemapResult wfSoftDemap(const CVec& DemodulatorIn, const Milstd& milstd,
                            const RVec& noiseVariance);

struct DecodeResult {
    RVec out;  // decoded data bits, in the order of the sender's BitInCodIn
};

// DecoderIn: hard bits (0/1) or log-likelihood ratios, in wfReorder's order.
DecodeResult wfDecode(const RVec& DecoderIn, const Milstd& milstd);

}  // namespace wf
