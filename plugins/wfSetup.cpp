// wfSetup(varmilstd) -> milstd
#include "binding/gateway.hpp"
#include "binding/records.hpp"
#include "setup/setup.hpp"

WF_EXPORT void wfSetup(const wf::VarMilstd* varmilstd, wf::Milstd* milstd) {
    *milstd = wf::wfSetup(*varmilstd);
}

namespace {
mxArray* exchange(const mxArray* const* args, wf::Host&) {
    using namespace wf::mex;
    auto varmilstd = readRecord(args[0], "varmilstd", kVarMilstdFields);
    wf::Milstd milstd;
    ::wfSetup(&varmilstd, &milstd);
    // Written with the same field table that the other plugins read milstd with, so the names and
    // kinds made here are the ones their readRecord accepts.
    return writeRecord(milstd, kMilstdFields);
}
}  // namespace

WF_PLUGIN(wfSetup, 1, exchange)
