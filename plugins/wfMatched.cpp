// wfMatched(MatchedFilterIn, varShapping) -> {filter, filterDelay, out}
#include "binding/gateway.hpp"
#include "binding/host_values.hpp"
#include "binding/records.hpp"
#include "shaping/shaping.hpp"

// The host goes last and as a pointer, unlike wfFading, which takes a reference first. The
// benchmarks call wf::wfMatched without it.
WF_EXPORT void wfMatched(wf::Host* host, const wf::CVec* MatchedFilterIn,
                         const wf::VarShapping* varShapping, wf::MatchedResult* result) {
    *result = wf::wfMatched(*MatchedFilterIn, *varShapping, host);
}

namespace {
using namespace wf::mex;

// The filter writes its output straight into an array the host takes as its own (no column of
// the core's in between), from the input where the host holds it.
mxArray* exchangeInPlace(const mxArray* const* args, wf::Host& host) {
    const ComplexColumnSamples in(args[0], "MatchedFilterIn", kAnyLength);
    auto shaping = readRecord(args[1], "varShapping", kVarShappingFields);
    ResultRooms rooms;
    wf::RVec filter = wf::wfMatchedTo(
        in.samples(), shaping, [&](std::size_t n) { return rooms.make(0, n, 1); }, &host);
    ArrayGuard record(newRecordOf(kMatchedResultFields));
    setField(record.get(), "filter", fieldRealRow(filter));
    setField(record.get(), "filterDelay", makeRealScalar(shaping.pulseDelay));
    setField(record.get(), "out", rooms.take(0));
    return record.release();
}

mxArray* exchange(const mxArray* const* args, wf::Host& host) {
    if (hostExchange()) return exchangeInPlace(args, host);
    auto in = readComplexColumn(args[0], "MatchedFilterIn", kAnyLength);
    auto shaping = readRecord(args[1], "varShapping", kVarShappingFields);
    wf::MatchedResult result;
    ::wfMatched(&host, &in, &shaping, &result);
    return writeRecord(result, kMatchedResultFields);
}
}  // namespace

// The 2 has to agree with exchange, which indexes args[0] and args[1] without looking at a count.
WF_PLUGIN(wfMatched, 2, exchange)
