// Receive data path: demultiplexer, descrambler and demapper, de-interleaver.
#pragma once

#include "core/types.hpp"
#include "setup/records.hpp"

namespace wf {

struct UnpackResult {
    CVec out;
};

UnpackResult wfUnpack(const CVec& DemultiplexIn, const Milstd& milstd);

struct DemapResult {
    RVec DemodOutDemapIn;
    RVec DemapOut;
};

DemapResult wfDemap(const CVec& DemodulatorIn, const Milstd& milstd);

struct ReorderResult {
    RVec out;
};

ReorderResult wfReorder(const RVec& DeinterleaverIn, const Milstd& milstd);

}  // namespace wf
