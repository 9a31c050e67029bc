// The figures of the channel block's fading conditions, and the checks of a whole set of
// settings made before anything runs.
#pragma once

#include <string>

#include "chain.hpp"

namespace wfcli {

struct ConditionFigures {
    double dopplerSpreadHz = 0;
    double pathDelaySeconds = 0;
};

// Asked of the channel block itself (on an empty signal), so its table stays the only one.
// Throws wf::Error for a name the block does not know.
ConditionFigures conditionFigures(const std::string& model);

}  // namespace wfcli
