// wfPulseShape(ShappingIn, varShapping) -> {filter, out}
#include "binding/gateway.hpp"
#include "binding/records.hpp"
#include "shaping/shaping.hpp"

// The exported order is host, inputs, result, while wf::wfPulseShape takes the host after its
// inputs; keep the two orders apart when editing.
WF_EXPORT void wfPulseShape(wf::Host* host, const wf::CVec* ShappingIn,
                            const wf::VarShapping* varShapping, wf::PulseShapeResult* result) {
    *result = wf::wfPulseShape(*ShappingIn, *varShapping, host);
}

namespace {
mxArray* exchange(const mxArray* const* args, wf::Host& host) {
    using namespace wf::mex;
    auto in = readComplexColumn(args[0], "ShappingIn", kAnyLength);
    auto shaping = readRecord(args[1], "varShapping", kVarShappingFields);
    wf::PulseShapeResult result;
    ::wfPulseShape(&host, &in, &shaping, &result);
    // Writes the filter along with the shaped signal, moving their storage to the host where it
    // can own it.
    return writeRecord(result, kPulseShapeResultFields);
}
}  // namespace

WF_PLUGIN(wfPulseShape, 2, exchange)
