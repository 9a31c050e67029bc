// wfReorder(DeinterleaverIn, milstd) -> record
#include "binding/gateway.hpp"
#include "binding/host_exceptions.hpp"
#include "binding/host_values.hpp"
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
    const mxArray* tableArray = getField(args[1], kInterTable);
    const std::string tableName = std::string("milstd.") + kInterTable;
    const std::size_t T = realColumnLength(tableArray, tableName, kAnyLength);
    // Where the host keeps the table's index conversion, a table found to be a permutation in
    // an earlier call is not checked again while it is unchanged; the refusals that read no
    // entry come first either way, as in the block.
    (void)wf::reorderBlocks(in.size(), milstd, T);
    if (!in.empty()) {
        if (const std::int64_t* pos =
                allocate([&] { return hostPermutation(tableArray, T, wf::isPermutation); })) {
            auto scatter = [&](double* out) { wf::scatterBlocks(in, {pos, T}, out); };
            if (mxArray* out = allocate([&] {
                    return static_cast<mxArray*>(hostRealColumnWith(in.size(), scatter));
                })) {
                ArrayGuard column(out);
                ArrayGuard record(newRecordOf(kReorderResultFields));
                setField(record.get(), kReorderResultFields[0].name, column.release());
                return record.release();
            }
        }
    }
    const auto table = viewRealColumn(tableArray, tableName, kAnyLength);
    wf::ReorderResult result = wf::wfReorder(in, milstd, table);
    return writeRecord(result, kReorderResultFields);
}
}  // namespace

WF_PLUGIN(wfReorder, 2, exchange)
