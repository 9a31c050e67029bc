// wfDemap(DemodulatorIn, milstd) -> record
#include "binding/gateway.hpp"
#include "binding/records.hpp"
#include "receiver/receiver.hpp"

// The result is assigned whole, so a caller may reuse one DemapResult between calls without
// clearing it.
WF_EXPORT void wfDemap(const wf::CVec* DemodulatorIn, const wf::Milstd* milstd,
                       wf::DemapResult* result) {
    *result = wf::wfDemap(*DemodulatorIn, *milstd);
}

namespace {
mxArray* exchange(const mxArray* const* args, wf::Host&) {
    using namespace wf::mex;
    auto in = readComplexColumn(args[0], "DemodulatorIn", kAnyLength);
    // The table field must still be present and well formed, although it is left empty in milstd
    // here.
    auto milstd = readRecord(args[1], "milstd", kMilstdFields, kInterTable);
    wf::DemapResult result;
    ::wfDemap(&in, &milstd, &result);
    return writeRecord(result, kDemapResultFields);
}
}  // namespace

WF_PLUGIN(wfDemap, 2, exchange)
