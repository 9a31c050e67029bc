// Fuzz target of the channel family: wfFading on any input, model name, level, seed and
// oversampling factor. The oversampling factor stays small or odd, which bounds the path delay
// and so the output; whatever the outcome, the host's generator must be left as it was.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "channel/channel.hpp"
#include "core/error.hpp"
#include "embedded/twister.hpp"
#include "fuzz_input.hpp"

namespace {

using wf::fuzz::Input;

void fuzzFading(Input& in, wf::TwisterHost& host) {
    wf::VarWatterson w;
    w.model = in.name({"bom", "moderado", "ruim", "muito_ruim"});
    w.EsNodB = in.flag() ? in.whole(-20, 60) : in.real();
    w.seed = in.flag() ? in.whole(0, 1000) : in.real();
    wf::VarShapping s;
    s.rolloffFactor = in.real();
    s.pulseDelay = in.real();
    s.oversamplingFactor = in.whole(0, 16);
    const wf::CVec x = in.complexes(in.below(4096));
    const wf::FadingResult r = wf::wfFading(host, x, w, s);
    const std::size_t M = r.AwgnOut.size();
    WF_FUZZ_CHECK(r.raios.rows == x.size() && r.raios.cols == 2);
    WF_FUZZ_CHECK(r.raios.data.size() == 2 * x.size());
    WF_FUZZ_CHECK(M >= x.size());
    WF_FUZZ_CHECK(r.WattersonOutAwgnIn.size() == M && r.noise.size() == M);
    // The second path arrives RER seconds later: the output is longer by that many samples.
    const double D = static_cast<double>(M - x.size());
    WF_FUZZ_CHECK(D == std::round(r.RER * 19200 * s.oversamplingFactor));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    wf::TwisterHost host(in.u32());
    const wf::TwisterHost::State before = host.state();
    try {
        fuzzFading(in, host);
    } catch (const wf::Error&) {
        // A refusal with the block's identifier and message: an expected result.
    }
    WF_FUZZ_CHECK(host.savedDepth() == 0);
    WF_FUZZ_CHECK(host.state() == before);
    return 0;
}
