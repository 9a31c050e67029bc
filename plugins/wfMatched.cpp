// wfMatched(MatchedFilterIn, varShapping) -> {filter, filterDelay, out}
#include "binding/gateway.hpp"
#include "binding/records.hpp"
#include "shaping/shaping.hpp"

// The host goes last and as a pointer, unlike wfFading, which takes a reference first. The
// benchmarks call wf::wfMatched without it.
WF_EXPORT void wfMatched(wf::Host* host, const wf::CVec* MatchedFilterIn,
                         const wf::VarShapping* varShapping, wf::MatchedResult* result) {
    *result = wf::wfMatched(*MatchedFilterIn, *varShapping, host);
}

namespace {
mxArray* exchange(const mxArray* const* args, wf::Host& host) {
    using namespace wf::mex;
    auto in = readComplexColumn(args[0], "MatchedFilterIn", kAnyLength);
    auto shaping = readRecord(args[1], "varShapping", kVarShappingFields);
    wf::MatchedResult result;
    ::wfMatched(&host, &in, &shaping, &result);
    return writeRecord(result, kMatchedResultFields);
}
}  // namespace

// The 2 has to agree with exchange, which indexes args[0] and args[1] without looking at a count.
WF_PLUGIN(wfMatched, 2, exchange)
