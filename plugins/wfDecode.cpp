// wfDecode(DecoderIn, milstd) -> record
#include "binding/gateway.hpp"
#include "binding/records.hpp"
#include "decoder/decoder.hpp"

// Both inputs and the result are dereferenced unchecked, so no pointer may be null; the old
// contents of *result are replaced.
WF_EXPORT void wfDecode(const wf::RVec* DecoderIn, const wf::Milstd* milstd,
                        wf::DecodeResult* result) {
    *result = wf::wfDecode(*DecoderIn, *milstd);
}

namespace {
mxArray* exchange(const mxArray* const* args, wf::Host&) {
    using namespace wf::mex;
    auto in = readRealColumn(args[0], "DecoderIn", kAnyLength);
    // Naming kInterTable as unread has the table checked but not copied, so its member reaches the
    // decoder empty.
    auto milstd = readRecord(args[1], "milstd", kMilstdFields, kInterTable);
    wf::DecodeResult result;
    ::wfDecode(&in, &milstd, &result);
    return writeRecord(result, kDecodeResultFields);
}
}  // namespace

WF_PLUGIN(wfDecode, 2, exchange)
