// wfUnpack(DemultiplexIn, milstd) -> record
#include "binding/gateway.hpp"
#include "binding/records.hpp"
#include "receiver/receiver.hpp"

WF_EXPORT void wfUnpack(const wf::CVec* DemultiplexIn, const wf::Milstd* milstd,
                        wf::UnpackResult* result) {
    *result = wf::wfUnpack(*DemultiplexIn, *milstd);
}

namespace {
mxArray* exchange(const mxArray* const* args, wf::Host&) {
    using namespace wf::mex;
    // Read where the host holds it: the data blocks are picked from it, with no copy of the rest.
    const ComplexColumnSamples in(args[0], "DemultiplexIn", kAnyLength);
    auto milstd = readRecord(args[1], "milstd", kMilstdFields, kInterTable);
    wf::UnpackResult result = wf::wfUnpack(in.samples(), milstd);
    return writeRecord(result, kUnpackResultFields);
}
}  // namespace

WF_PLUGIN(wfUnpack, 2, exchange)
