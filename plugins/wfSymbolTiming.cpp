// wfSymbolTiming(SyncSymbolIn, FrameStartSample, varShapping) -> {out}
#include "binding/gateway.hpp"
#include "binding/records.hpp"
#include "sync/sync.hpp"

WF_EXPORT void wfSymbolTiming(const wf::CVec* SyncSymbolIn, double FrameStartSample,
                              const wf::VarShapping* varShapping,
                              wf::SymbolTimingResult* result) {
    *result = wf::wfSymbolTiming(*SyncSymbolIn, FrameStartSample, *varShapping);
}

namespace {
mxArray* exchange(const mxArray* const* args, wf::Host&) {
    using namespace wf::mex;
    auto in = readComplexColumn(args[0], "SyncSymbolIn", kAnyLength);
    double start = readRealScalar(args[1], "FrameStartSample");
    auto shaping = readRecord(args[2], "varShapping", kVarShappingFields);
    wf::SymbolTimingResult result;
    ::wfSymbolTiming(&in, start, &shaping, &result);
    return writeRecord(result, kSymbolTimingResultFields);
}
}  // namespace

WF_PLUGIN(wfSymbolTiming, 3, exchange)
