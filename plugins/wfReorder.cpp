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
    // The column and the table are read where the host holds them, not copied.
    const auto in = viewRealColumn(args[0], "DeinterleaverIn", kAnyLength);
    auto milstd = readRecord(args[1], "milstd", kMilstdFields, kInterTable);
    const auto table = viewRealColumn(getField(args[1], kInterTable),
                                      std::string("milstd.") + kInterTable, kAnyLength);
    wf::ReorderResult result = wf::wfReorder(in, milstd, table);
    return writeRecord(result, kReorderResultFields);
}
}  // namespace

WF_PLUGIN(wfReorder, 2, exchange)
