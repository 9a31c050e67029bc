// wfFrameAlign(SincroFrameIn, milstd, varShapping) -> frame-start column (0 or 1 element)
#include "binding/gateway.hpp"
#include "binding/records.hpp"
#include "sync/sync.hpp"

WF_EXPORT void wfFrameAlign(const wf::CVec* SincroFrameIn, const wf::Milstd* milstd,
                            const wf::VarShapping* varShapping, wf::RVec* frameStart) {
    *frameStart = wf::wfFrameAlign(*SincroFrameIn, *milstd, *varShapping);
}

namespace {
mxArray* exchange(const mxArray* const* args, wf::Host&) {
    using namespace wf::mex;
    // Read where the host holds it: the search reads only its first 1023 symbols' samples.
    const ComplexColumnSamples in(args[0], "SincroFrameIn", kAnyLength);
    auto milstd = readRecord(args[1], "milstd", kMilstdFields, kInterTable);
    auto shaping = readRecord(args[2], "varShapping", kVarShappingFields);
    return makeRealColumn(wf::wfFrameAlign(in.samples(), milstd, shaping));
}
}  // namespace

WF_PLUGIN(wfFrameAlign, 3, exchange)
