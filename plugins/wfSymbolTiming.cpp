// wfSymbolTiming(SyncSymbolIn, FrameStartSample, varShapping) -> {out}
#include "binding/gateway.hpp"
#include "binding/records.hpp"
#include "sync/sync.hpp"

WF_EXPORT void wfSymbolTiming(const wf::CVec* SyncSymbolIn, double FrameStartSample,
                              const wf::VarShapping* varShapping, wf::SymbolTimingResult* result) {
    *result = wf::wfSymbolTiming(*SyncSymbolIn, FrameStartSample, *varShapping);
}

namespace {
// A strided pick straight from the argument's parts into the result's: the input, five times
// the output at S 5, is never copied whole.
mxArray* exchange(const mxArray* const* args, wf::Host&) {
    using namespace wf::mex;
    const ComplexColumnView in = viewComplexColumn(args[0], "SyncSymbolIn", kAnyLength);
    double start = readRealScalar(args[1], "FrameStartSample");
    auto shaping = readRecord(args[2], "varShapping", kVarShappingFields);
    const wf::SymbolPicks k = wf::symbolTimingPicks(in.size, start, shaping);
    const char* names[] = {kSymbolTimingResultFields[0].name};
    ArrayGuard record(newRecord(names, 1));
    ArrayGuard out(makeComplexUninit(k.count, 1));
    double* re = mxGetPr(out.get());
    double* im = mxGetPi(out.get());
    for (std::size_t m = 0, p = k.first; m < k.inside; ++m, p += k.step) re[m] = in.re[p];
    if (in.im != nullptr) {
        for (std::size_t m = 0, p = k.first; m < k.inside; ++m, p += k.step) im[m] = in.im[p];
    } else {
        for (std::size_t m = 0; m < k.inside; ++m) im[m] = 0.0;
    }
    for (std::size_t m = k.inside; m < k.count; ++m) re[m] = im[m] = 0.0;
    setField(record.get(), names[0], out.release());
    return record.release();
}
}  // namespace

WF_PLUGIN(wfSymbolTiming, 3, exchange)
