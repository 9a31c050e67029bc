// wfPulseShape(ShappingIn, varShapping) -> {filter, out}
#include "binding/gateway.hpp"
#include "binding/host_values.hpp"
#include "binding/records.hpp"
#include "shaping/shaping.hpp"

// The exported order is host, inputs, result, while wf::wfPulseShape takes the host after its
// inputs; keep the two orders apart when editing.
WF_EXPORT void wfPulseShape(wf::Host* host, const wf::CVec* ShappingIn,
                            const wf::VarShapping* varShapping, wf::PulseShapeResult* result) {
    *result = wf::wfPulseShape(*ShappingIn, *varShapping, host);
}

namespace {
using namespace wf::mex;

// The filter writes its output straight into an array the host takes as its own (no column of
// the core's in between), from the input where the host holds it.
mxArray* exchangeInPlace(const mxArray* const* args, wf::Host& host) {
    const ComplexColumnSamples in(args[0], "ShappingIn", kAnyLength);
    auto shaping = readRecord(args[1], "varShapping", kVarShappingFields);
    ResultRooms rooms;
    wf::RVec filter = wf::wfPulseShapeTo(
        in.samples(), shaping, [&](std::size_t n) { return rooms.make(0, n, 1); }, &host);
    ArrayGuard record(newRecordOf(kPulseShapeResultFields));
    setField(record.get(), "filter", fieldRealRow(filter));
    setField(record.get(), "out", rooms.take(0));
    return record.release();
}

mxArray* exchange(const mxArray* const* args, wf::Host& host) {
    if (hostExchange()) return exchangeInPlace(args, host);
    auto in = readComplexColumn(args[0], "ShappingIn", kAnyLength);
    auto shaping = readRecord(args[1], "varShapping", kVarShappingFields);
    wf::PulseShapeResult result;
    ::wfPulseShape(&host, &in, &shaping, &result);
    return writeRecord(result, kPulseShapeResultFields);
}
}  // namespace

WF_PLUGIN(wfPulseShape, 2, exchange)
