// The genie equalizer lives with wfchain's sweep (its `genie` path); the tests reach it here.
#pragma once

#include "../../apps/wfchain/genie.hpp"

namespace wf::test {

using wfcli::genieEqualize;
using wfcli::trueChannel;

inline std::size_t symbolErrors(const CVec& symbols, const Milstd& m, const RVec& sent) {
    return wfcli::genieSymbolErrors(symbols, m, sent);
}

}  // namespace wf::test
