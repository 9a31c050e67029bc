// Fuzz target of the shaping family: wfPulseShape and wfMatched on any input and settings, and
// the raw pulse design. The oversampling factor stays small or odd (so the shaped signal stays
// short); the roll-off and the pulse delay take any value, since the tap count is refused before
// anything is built when the signal is not longer than the pulse.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "core/cpu.hpp"
#include "core/error.hpp"
#include "fuzz_input.hpp"
#include "shaping/convolution.hpp"
#include "shaping/shaping.hpp"

namespace {

using wf::fuzz::Input;

wf::VarShapping settings(Input& in) {
    wf::VarShapping s;
    s.rolloffFactor = in.flag() ? in.pick({0.35, 0.2, 1.0, 0.25, 0.0, -0.35, 0.125}) : in.real();
    s.pulseDelay = in.flag() ? in.whole(0, 8) : in.real();
    s.oversamplingFactor = in.whole(0, 8);
    return s;
}

void fuzzPulseShape(Input& in) {
    const wf::VarShapping s = settings(in);
    const wf::CVec x = in.complexes(in.below(512));
    const wf::PulseShapeResult r = wf::wfPulseShape(x, s);
    const double L = 2 * s.oversamplingFactor * s.pulseDelay + 1;
    WF_FUZZ_CHECK(static_cast<double>(r.filter.size()) == L);
    WF_FUZZ_CHECK(static_cast<double>(r.out.size()) ==
                  static_cast<double>(x.size()) * s.oversamplingFactor + L - 1);
}

void fuzzMatched(Input& in) {
    const wf::VarShapping s = settings(in);
    const wf::CVec x = in.complexes(in.below(2048));
    const wf::MatchedResult r = wf::wfMatched(x, s);
    const double L = 2 * s.oversamplingFactor * s.pulseDelay + 1;
    WF_FUZZ_CHECK(static_cast<double>(r.filter.size()) == L);
    WF_FUZZ_CHECK(static_cast<double>(r.out.size()) == static_cast<double>(x.size()) + L - 1);
    WF_FUZZ_CHECK(r.filterDelay == s.pulseDelay || r.filterDelay != r.filterDelay);
}

void fuzzDesign(Input& in) {
    // Here the pulse is built outright, so both factors of its length stay small.
    const double b = in.flag() ? in.pick({0.35, 0.5, 0.0, 1.0, 0.25}) : in.real();
    const double D = in.whole(0, 16);
    const double S = in.whole(0, 16);
    const double taps = 2 * S * D + 1;  // two odd values can make a valid but huge count
    if (taps > 1e5 && taps <= 2147483647.0) return;
    const std::size_t L = wf::rrcTapCount(D, S);
    WF_FUZZ_CHECK(wf::rrc_fir(b, D, S).size() == L);
    WF_FUZZ_CHECK(wf::unitEnergyPulse({b, D, S}).size() == L);
}

bool same(const wf::cplx& a, const wf::cplx& b) {
    const auto part = [](double x, double y) { return x == y || (x != x && y != y); };
    return part(a.real(), b.real()) && part(a.imag(), b.imag());
}

// The wide convolution kernel against the portable one, and the upsampling convolution against
// the full one on the upsampled signal: the very same values (NaN where the other has NaN).
void fuzzKernels(Input& in) {
    const wf::CVec a = in.complexes(in.below(700));
    const wf::RVec h = in.reals(in.between(1, 80));
    const std::size_t n = wf::detail::fullConvLength(a.size(), h.size());
    wf::CVec wide(n), portable(n);
    wf::detail::convolveFull(a, h, wide);
    {
        const wf::cpu::ScopedIsa generic(wf::cpu::Isa::generic);
        wf::detail::convolveFull(a, h, portable);
    }
    for (std::size_t k = 0; k < n; ++k) WF_FUZZ_CHECK(same(wide[k], portable[k]));

    bool finite = true;
    for (double v : h) finite = finite && std::isfinite(v);
    const std::size_t S = in.between(1, 6);
    if (!finite || a.empty()) return;
    wf::CVec up(a.size() * S);
    for (std::size_t i = 0; i < a.size(); ++i) up[i * S] = a[i];
    if (up.size() <= h.size()) return;
    wf::CVec full(up.size() + h.size() - 1), fast(full.size());
    {
        const wf::cpu::ScopedIsa level(in.flag() ? wf::cpu::active() : wf::cpu::Isa::generic);
        wf::detail::convolveFull(up, h, full);
    }
    wf::detail::convolveUpsampled(a, S, h, fast);
    for (std::size_t k = 0; k < full.size(); ++k) WF_FUZZ_CHECK(same(full[k], fast[k]));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    try {
        switch (in.byte() % 6) {
            case 0:
                fuzzDesign(in);
                break;
            case 5:
                fuzzKernels(in);
                break;
            case 1:
            case 2:
                fuzzMatched(in);
                break;
            default:
                fuzzPulseShape(in);
                break;
        }
    } catch (const wf::Error&) {
        // A refusal with the block's identifier and message: an expected result.
    }
    return 0;
}
