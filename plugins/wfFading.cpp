// wfFading(WattersonIn, varWatterson, varShapping) -> {raios, RER, ED, WattersonOutAwgnIn, noise,
// AwgnOut}
#include "binding/gateway.hpp"
#include "binding/records.hpp"
#include "channel/channel.hpp"

// The host is passed on by reference to wf::wfFading, so it must be non-null and outlive the call.
WF_EXPORT void wfFading(wf::Host* host, const wf::CVec* WattersonIn,
                        const wf::VarWatterson* varWatterson, const wf::VarShapping* varShapping,
                        wf::FadingResult* result) {
    *result = wf::wfFading(*host, *WattersonIn, *varWatterson, *varShapping);
}

namespace {
mxArray* exchange(const mxArray* const* args, wf::Host& host) {
    using namespace wf::mex;
    auto in = readComplexColumn(args[0], "WattersonIn", kAnyLength);
    // No unread name is given for this record or the next, so both are copied in full. Arguments
    // are read in call order, so the first bad one is the one reported.
    auto watterson = readRecord(args[1], "varWatterson", kVarWattersonFields);
    auto shaping = readRecord(args[2], "varShapping", kVarShappingFields);
    wf::FadingResult result;
    ::wfFading(&host, &in, &watterson, &shaping, &result);
    return writeRecord(result, kFadingResultFields);
}
}  // namespace

WF_PLUGIN(wfFading, 3, exchange)
