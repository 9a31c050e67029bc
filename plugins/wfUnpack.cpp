// wfUnpack(DemultiplexIn, milstd) -> record
#include "binding/gateway.hpp"
#include "binding/host_exceptions.hpp"
#include "binding/host_values.hpp"
#include "binding/records.hpp"
#include "receiver/receiver.hpp"

// The C++ entry always builds an UnpackResult; exchange does not go through it, because it tries a
// direct copy first.
WF_EXPORT void wfUnpack(const wf::CVec* DemultiplexIn, const wf::Milstd* milstd,
                        wf::UnpackResult* result) {
    *result = wf::wfUnpack(*DemultiplexIn, *milstd);
}

namespace {
mxArray* exchange(const mxArray* const* args, wf::Host&) {
    using namespace wf::mex;
    // Read where the host holds it; the data blocks are copied straight into the result.
    const ComplexColumnSamples in(args[0], "DemultiplexIn", kAnyLength);
    auto milstd = readRecord(args[1], "milstd", kMilstdFields, kInterTable);
    // Needs only the input length and the record, so the block layout is known before any sample
    // is copied.
    const wf::UnpackBlocks b = wf::unpackBlocks(in.samples().size(), milstd);
    const wf::cplx* first = in.samples().data() + b.first;
    if (b.blocks > 0 && b.length > 0) {
        // A null result is not an error: control falls through to the general path below.
        if (mxArray* out = allocate([&] {
                return static_cast<mxArray*>(hostComplexRuns(first, b.period, b.length, b.blocks));
            })) {
            // Frees the column if newRecord fails. Once released, it belongs to setField, which
            // guards it in turn.
            ArrayGuard column(out);
            const char* names[] = {kUnpackResultFields[0].name};
            ArrayGuard record(newRecord(names, 1));
            setField(record.get(), names[0], column.release());
            return record.release();
        }
    }
    // Also taken when there are no blocks or they have zero length.
    wf::UnpackResult result = wf::wfUnpack(in.samples(), milstd);
    return writeRecord(result, kUnpackResultFields);
}
}  // namespace

WF_PLUGIN(wfUnpack, 2, exchange)
