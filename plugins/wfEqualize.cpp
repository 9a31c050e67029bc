// wfEqualize(SymbolsIn, milstd) -> record
#include "binding/gateway.hpp"
#include "binding/records.hpp"
#include "equalizer/equalizer.hpp"

// A plain C++ entry: it takes records already converted, and the host's arrays are dealt with only
// in exchange.
WF_EXPORT void wfEqualize(const wf::CVec* SymbolsIn, const wf::Milstd* milstd,
                          wf::EqualizeResult* result) {
    *result = wf::wfEqualize(*SymbolsIn, *milstd);
}

namespace {
mxArray* exchange(const mxArray* const* args, wf::Host&) {
    using namespace wf::mex;
    auto in = readComplexColumn(args[0], "SymbolsIn", kAnyLength);
    auto milstd = readRecord(args[1], "milstd", kMilstdFields, kInterTable);
    wf::EqualizeResult result;
    ::wfEqualize(&in, &milstd, &result);
    // Consumes result: the writer may take over its storage, so nothing may read result after
    // this.
    return writeRecord(result, kEqualizeResultFields);
}
}  // namespace

WF_PLUGIN(wfEqualize, 2, exchange)
