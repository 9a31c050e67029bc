// wfSymbolTiming(SyncSymbolIn, FrameStartSample, varShapping) -> {out}
#include <vector>

#include "binding/gateway.hpp"
#include "binding/host_exceptions.hpp"
#include "binding/host_values.hpp"
#include "binding/mex_host.hpp"
#include "binding/records.hpp"
#include "sync/sync.hpp"

WF_EXPORT void wfSymbolTiming(const wf::CVec* SyncSymbolIn, double FrameStartSample,
                              const wf::VarShapping* varShapping, wf::SymbolTimingResult* result) {
    *result = wf::wfSymbolTiming(*SyncSymbolIn, FrameStartSample, *varShapping);
}

namespace {
using namespace wf::mex;

// Owns the arrays made for one host call.
struct Owned {
    std::vector<mxArray*> arrays;
    Owned() { arrays.reserve(6); }
    ~Owned() {
        for (mxArray* a : arrays) mxDestroyArray(a);
    }
    mxArray* keep(mxArray* a) {
        arrays.push_back(a);  // never reallocates: room for six was made
        return a;
    }
};

// x(first:step:last) (1-based) through the host's own indexing: the argument is never
// converted to separate parts nor copied whole, only the picks are.
mxArray* hostPick(const mxArray* x, double first, double step, double last) {
    Owned own;
    // Through "builtin": a function of the caller's path named like Octave's is not called.
    mxArray* range[4] = {own.keep(makeCharRow("colon")), own.keep(makeRealScalar(first)),
                         own.keep(makeRealScalar(step)), own.keep(makeRealScalar(last))};
    ArrayGuard r(callHost("builtin", 4, range, "the pick positions"));
    const char* names[] = {"type", "subs"};
    mxArray* index = own.keep(newRecord(names, 2));
    setField(index, "type", makeCharRow("()"));
    mxArray* subs = allocate([] { return mxCreateCellMatrix(1, 1); });
    setField(index, "subs", subs);
    allocate([&] { mxSetCell(subs, 0, r.get()); });
    r.release();
    mxArray* in[3] = {own.keep(makeCharRow("subsref")), const_cast<mxArray*>(x), index};
    return callHost("builtin", 3, in, "the picks of SyncSymbolIn");
}

mxArray* exchange(const mxArray* const* args, wf::Host&) {
    const std::size_t n = complexColumnLength(args[0], "SyncSymbolIn", kAnyLength);
    double start = readRealScalar(args[1], "FrameStartSample");
    auto shaping = readRecord(args[2], "varShapping", kVarShappingFields);
    const wf::SymbolPicks k = wf::symbolTimingPicks(n, start, shaping);
    const char* names[] = {kSymbolTimingResultFields[0].name};
    ArrayGuard record(newRecord(names, 1));
    if (k.count > 0 && mxIsComplex(args[0])) {
        // Samples the host holds as its own are picked from there straight into the result.
        const ComplexColumnView x = viewComplexColumn(args[0], "SyncSymbolIn", kAnyLength);
        if (x.host != nullptr) {
            if (mxArray* out = allocate([&] {
                    return static_cast<mxArray*>(hostComplexPicks(
                        k.inside > 0 ? x.host + k.first : x.host, k.step, k.inside, k.count));
                })) {
                setField(record.get(), names[0], out);
                return record.release();
            }
        }
    }
    if (k.inside > 0) {
        const double first = static_cast<double>(k.first + 1);
        const double step = static_cast<double>(k.step == 0 ? 1 : k.step);
        ArrayGuard picks(
            hostPick(args[0], first, step, first + static_cast<double>((k.inside - 1) * k.step)));
        if (k.inside < k.count) {
            // Picks past the end read zeros.
            Owned own;
            mxArray* parts[3] = {own.keep(makeCharRow("vertcat")), picks.get(),
                                 own.keep(allocate([&] {
                                     return mxCreateDoubleMatrix(k.count - k.inside, 1, mxREAL);
                                 }))};
            setField(record.get(), names[0], callHost("builtin", 3, parts, "the picks"));
        } else {
            setField(record.get(), names[0], picks.release());
        }
    } else {
        setField(record.get(), names[0],
                 allocate([&] { return mxCreateDoubleMatrix(k.count, 1, mxREAL); }));
    }
    return record.release();
}
}  // namespace

WF_PLUGIN(wfSymbolTiming, 3, exchange)
