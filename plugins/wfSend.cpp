// wfSend(milstd, nframe, seed) -> SenderResult
#include "binding/gateway.hpp"
#include "binding/records.hpp"
#include "sender/sender.hpp"

// nframe and seed stay doubles all the way from the host to wf::wfSend; nothing is rounded or
// range-checked here.
WF_EXPORT void wfSend(wf::Host* host, const wf::Milstd* milstd, double nframe, double seed,
                      wf::SenderResult* result) {
    *result = wf::wfSend(*host, *milstd, nframe, seed);
}

namespace {
mxArray* exchange(const mxArray* const* args, wf::Host& host) {
    using namespace wf::mex;
    // No field is named as unread, so the sender gets the interleaver table filled in, unlike the
    // receiving blocks.
    auto milstd = readRecord(args[0], "milstd", kMilstdFields);
    double nframe = readRealScalar(args[1], "nframe");
    double seed = readRealScalar(args[2], "seed");
    wf::SenderResult result;
    ::wfSend(&host, &milstd, nframe, seed, &result);
    return writeRecord(result, kSenderResultFields);
}
}  // namespace

WF_PLUGIN(wfSend, 3, exchange)
