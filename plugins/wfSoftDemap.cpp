// wfSoftDemap(DemodulatorIn, milstd, noiseVariance) -> {out}
#include "binding/gateway.hpp"
#include "binding/records.hpp"
#include "decoder/decoder.hpp"

// noiseVariance is a column passed by pointer, not a scalar by value as the numeric arguments of
// wfSend are.
WF_EXPORT void wfSoftDemap(const wf::CVec* DemodulatorIn, const wf::Milstd* milstd,
                           const wf::RVec* noiseVariance, wf::SoftDemapResult* result) {
    *result = wf::wfSoftDemap(*DemodulatorIn, *milstd, *noiseVariance);
}

namespace {
mxArray* exchange(const mxArray* const* args, wf::Host&) {
    using namespace wf::mex;
    auto in = readComplexColumn(args[0], "DemodulatorIn", kAnyLength);
    auto milstd = readRecord(args[1], "milstd", kMilstdFields, kInterTable);
    // Any length is accepted at this point; how it must relate to DemodulatorIn is left to
    // wf::wfSoftDemap.
    auto noiseVariance = readRealColumn(args[2], "noiseVariance", kAnyLength);
    wf::SoftDemapResult result;
    ::wfSoftDemap(&in, &milstd, &noiseVariance, &result);
    return writeRecord(result, kSoftDemapResultFields);
}
}  // namespace

WF_PLUGIN(wfSoftDemap, 3, exchange)
