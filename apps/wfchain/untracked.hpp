// The receiver without tap tracking: wfEqualize's probe estimate and block filter alone, for
// comparison with the tracking receiver on the same runs.
#pragma once

#include "core/types.hpp"
#include "equalizer/equalizer.hpp"
#include "setup/records.hpp"

namespace wfcli {

// wfEqualize on the symbol-timing output `symbols` with tracking off.
wf::EqualizeResult untrackedEqualize(const wf::CVec& symbols, const wf::Milstd& m);

}  // namespace wfcli
