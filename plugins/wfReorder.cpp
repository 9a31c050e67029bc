// wfReorder(DeinterleaverIn, milstd) -> record
#include "binding/gateway.hpp"
#include "binding/records.hpp"
#include "receiver/receiver.hpp"

WF_EXPORT void wfReorder(const wf::RVec* DeinterleaverIn, const wf::Milstd* milstd,
                         wf::ReorderResult* result) {
    *result = wf::wfReorder(*DeinterleaverIn, *milstd);
}

namespace {
mxArray* exchange(const mxArray* const* args, wf::Host&) {
    using namespace wf::mex;
    auto in = readRealColumn(args[0], "DeinterleaverIn", kAnyLength);
    auto milstd = readRecord(args[1], "milstd", kMilstdFields);
    wf::ReorderResult result;
    ::wfReorder(&in, &milstd, &result);
    return writeRecord(result, kReorderResultFields);
}
}  // namespace

WF_PLUGIN(wfReorder, 2, exchange)
