#include "conditions.hpp"

#include "channel/channel.hpp"
#include "embedded/twister.hpp"

namespace wfcli {

ConditionFigures conditionFigures(const std::string& model) {
    wf::TwisterHost host;
    // Every condition's delay is a whole number of samples at 5 samples per symbol.
    const wf::FadingResult f = wf::wfFading(host, {}, {model, 0, 0}, {0.35, 6, 5});
    return {f.ED, f.RER};
}

}  // namespace wfcli
