// wfFading(WattersonIn, varWatterson, varShapping) -> {raios, RER, ED, WattersonOutAwgnIn, noise,
// AwgnOut}
#include "binding/gateway.hpp"
#include "binding/host_exceptions.hpp"
#include "binding/host_values.hpp"
#include "binding/records.hpp"
#include "channel/channel.hpp"
#include "core/error.hpp"

// Runs the fading channel on a host column and returns its gains, intermediate signals and output
// as one host record. The entry point exchange picks between two routes at run time: one has the
// core write into host arrays, the other reads the input into a core column, calls the exported
// wfFading and converts its result. Both read the same three arguments under the same names and
// field tables.
WF_EXPORT void wfFading(wf::Host* host, const wf::CVec* WattersonIn,
                        const wf::VarWatterson* varWatterson, const wf::VarShapping* varShapping,
                        wf::FadingResult* result) {
    *result = wf::wfFading(*host, *WattersonIn, *varWatterson, *varShapping);
}

namespace {
using namespace wf::mex;

// The channel writes its columns straight into arrays the host takes as its own (no column of
// the core's in between), from the input where the host holds it.
mxArray* exchangeInPlace(const mxArray* const* args, wf::Host& host) {
    const ComplexColumnSamples in(args[0], "WattersonIn", kAnyLength);
    auto watterson = readRecord(args[1], "varWatterson", kVarWattersonFields);
    auto shaping = readRecord(args[2], "varShapping", kVarShappingFields);
    // Slot numbers tie make to take: 0 is raios, 1 WattersonOutAwgnIn, 2 noise, 3 AwgnOut.
    // Swapping one on either side would put a column under the wrong field.
    ResultRooms columns;
    // N and M are known only inside wfFadingInto, which calls this back for its output arrays;
    // raios gets two columns, one per path.
    auto room = [&](std::size_t N, std::size_t M) {
        wf::FadingRoom r;
        r.raios = columns.make(0, N, 2);
        r.WattersonOutAwgnIn = columns.make(1, M, 1);
        r.noise = columns.make(2, M, 1);
        r.AwgnOut = columns.make(3, M, 1);
        return r;
    };
    const wf::ChannelPaths paths = wf::wfFadingInto(host, in.samples(), watterson, shaping, room);
    ArrayGuard record(newRecordOf(kFadingResultFields));
    setField(record.get(), "raios", columns.take(0));
    setField(record.get(), "RER", makeRealScalar(paths.RER));
    setField(record.get(), "ED", makeRealScalar(paths.ED));
    setField(record.get(), "WattersonOutAwgnIn", columns.take(1));
    setField(record.get(), "noise", columns.take(2));
    setField(record.get(), "AwgnOut", columns.take(3));
    return record.release();
}

mxArray* exchange(const mxArray* const* args, wf::Host& host) {
    if (hostExchange()) return exchangeInPlace(args, host);
    auto in = readComplexColumn(args[0], "WattersonIn", kAnyLength);
    auto watterson = readRecord(args[1], "varWatterson", kVarWattersonFields);
    auto shaping = readRecord(args[2], "varShapping", kVarShappingFields);
    wf::FadingResult result;
    ::wfFading(&host, &in, &watterson, &shaping, &result);
    return writeRecord(result, kFadingResultFields);
}
}  // namespace

// The 3 matches args[0] to args[2], which both routes index.
WF_PLUGIN(wfFading, 3, exchange)
