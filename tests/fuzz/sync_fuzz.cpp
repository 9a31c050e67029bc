// Fuzz target of the sync family: wfFrameAlign on a training sequence hidden in noise (or on
// anything), wfSymbolTiming on any start and settings, and the strided correlation itself.
// The frame search costs 512 * oversamplingFactor windows of 512 symbols, so that factor stays
// at most 4 (mostly 2, or odd); the other settings of symbol timing only bound positions and take
// any value.
#include <cstddef>
#include <cstdint>

#include "core/error.hpp"
#include "fuzz_input.hpp"
#include "fuzz_records.hpp"
#include "sync/sync.hpp"

namespace {

using wf::fuzz::Input;

void fuzzFrameAlign(Input& in) {
    wf::Milstd m;
    if (in.oneIn(4)) {
        m.preambleFrame = wf::fuzz::setupRecord(in.below(4)).preambleFrame;
    } else {
        wf::fuzz::Gen g = in.gen();
        m.preambleFrame = wf::fuzz::pskSymbols(g, 512 + in.below(64));
    }
    if (in.oneIn(8)) wf::fuzz::tamperComplexes(in, m.preambleFrame);
    wf::VarShapping s;
    s.oversamplingFactor = in.oneIn(8) ? in.whole(1, 4) : in.whole(1, 2);
    s.pulseDelay = in.real();
    const double S = s.oversamplingFactor;
    const bool wholeS = S >= 1 && S <= 4 && S == static_cast<double>(static_cast<int>(S));

    wf::CVec x;
    if (wholeS && !in.oneIn(4)) {
        // The training sequence upsampled by S at a start the input picks, in noise.
        const auto f = static_cast<std::size_t>(S);
        const std::size_t start = in.below(512 * f);
        const std::size_t n = 1023 * f + in.below(64);
        x = in.complexes(n);
        const double gain = in.pick({1.0, 10.0, 0.0, 1e-3});
        for (std::size_t k = 0; k < 512 && k < m.preambleFrame.size(); ++k)
            if (start + k * f < n) x[start + k * f] += gain * m.preambleFrame[k];
        if (in.oneIn(8)) x.resize(1023 * f - 1);
    } else {
        x = in.complexes(in.below(4200));
    }
    const wf::RVec r = wf::wfFrameAlign(x, m, s);
    WF_FUZZ_CHECK(r.size() <= 1);
    if (!r.empty()) WF_FUZZ_CHECK(r[0] >= 1 && r[0] <= 512 * S);
}

void fuzzSymbolTiming(Input& in) {
    const wf::CVec x = in.complexes(in.below(2048));
    wf::VarShapping s;
    s.pulseDelay = in.flag() ? in.whole(0, 8) : in.real();
    s.oversamplingFactor = in.flag() ? in.whole(0, 8) : in.real();
    const double F = in.flag() ? in.whole(1, static_cast<long>(x.size()) + 8) : in.real();
    const wf::SymbolTimingResult r = wf::wfSymbolTiming(x, F, s);
    WF_FUZZ_CHECK(!r.out.empty() && r.out.size() <= x.size());
}

void fuzzCorr(Input& in) {
    const wf::CVec x = in.complexes(in.below(1024));
    const std::size_t stride = in.below(6), count = in.below(80), length = in.below(80);
    const wf::CVec y = in.complexes(in.oneIn(8) ? in.below(80) : length);
    const wf::CVec c = wf::corr({x, stride, count, length}, y);
    WF_FUZZ_CHECK(c.size() == count);
    // Pearson coefficients: at most 1 in magnitude, or NaN where a window or y is constant.
    for (const wf::cplx& v : c) WF_FUZZ_CHECK(!(std::abs(v) > 1 + 1e-12));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    try {
        switch (in.byte() % 4) {
            case 0:
                fuzzFrameAlign(in);
                break;
            case 1:
                fuzzCorr(in);
                break;
            default:
                fuzzSymbolTiming(in);
                break;
        }
    } catch (const wf::Error&) {
        // A refusal with the block's identifier and message: an expected result.
    }
    return 0;
}
