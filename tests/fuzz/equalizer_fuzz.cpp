// Fuzz target of the equalizer family: wfEqualize and equalizeWithChannel on tampered records
// and on streams laid out as the sender lays them (preamble, probe, data frames with their
// probes, the shifted probe after frame 63), sent through a short multipath channel with noise;
// or on any stream. Results that come back must have the documented sizes.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>

#include "core/error.hpp"
#include "equalizer/equalizer.hpp"
#include "fuzz_input.hpp"
#include "fuzz_records.hpp"

namespace {

using wf::cplx;
using wf::fuzz::Input;

// The shortest period of the probe (its length when it does not repeat), as the equalizer
// finds it.
std::size_t probePeriod(const wf::CVec& q) {
    for (std::size_t p = 1; p < q.size(); ++p) {
        bool repeats = true;
        for (std::size_t i = p; i < q.size() && repeats; ++i) repeats = q[i] == q[i - p];
        if (repeats) return p;
    }
    return q.size();
}

// The stream the sender would send for `frames` data frames, through a channel of up to three
// symbol-spaced paths, with noise; then a partial period now and then.
wf::CVec stream(Input& in, const wf::Milstd& m, std::size_t frames) {
    wf::fuzz::Gen g = in.gen();
    wf::CVec x(m.preambleFrame);
    x.insert(x.end(), m.probeFrame.begin(), m.probeFrame.end());
    const std::size_t U = m.scrambler.size();
    for (std::size_t f = 1; f <= frames; ++f) {
        for (std::size_t j = 0; j < U; ++j) {
            if (m.bitsToSym > 3 && !m.constellation.empty())
                x.push_back(m.constellation[g.below(m.constellation.size())]);
            else
                x.push_back(
                    std::polar(1.0, std::numbers::pi / 4 * static_cast<double>(g.below(8))));
        }
        const wf::CVec& probe = f % 64 == 63 ? m.probeShiftFrame : m.probeFrame;
        x.insert(x.end(), probe.begin(), probe.end());
    }
    const std::size_t tail = in.oneIn(4) ? in.below(U + m.probeFrame.size() + 1) : 0;
    for (std::size_t k = 0; k < tail; ++k) x.push_back(g.complexNormal());

    // Paths at delays -2 .. 2, the first one of unit gain.
    const std::size_t paths = in.between(1, 3);
    wf::CVec y(x.size());
    for (std::size_t p = 0; p < paths; ++p) {
        const long d = p == 0 ? 0 : static_cast<long>(in.below(5)) - 2;
        const cplx h = p == 0 ? cplx(1, 0) : g.complexNormal() * 0.5;
        for (std::size_t n = 0; n < y.size(); ++n) {
            const long k = static_cast<long>(n) - d;
            if (k >= 0 && k < static_cast<long>(x.size()))
                y[n] += h * x[static_cast<std::size_t>(k)];
        }
    }
    const double sigma = in.pick({0.0, 0.01, 0.1, 1.0, 100.0});
    for (cplx& v : y) v += sigma * g.complexNormal();
    if (in.oneIn(16) && !y.empty()) y[in.below(y.size())] = cplx(in.odd(), 0);
    return y;
}

void checkResult(const wf::EqualizeResult& r, const wf::Milstd& m) {
    WF_FUZZ_CHECK(r.noiseVariance.size() == r.out.size());
    WF_FUZZ_CHECK(m.dataLength >= 1 &&
                  std::fmod(static_cast<double>(r.out.size()), m.dataLength) == 0);
    WF_FUZZ_CHECK(static_cast<double>(r.channelEstimate.cols) ==
                  static_cast<double>(r.out.size()) / m.dataLength + 1);
    WF_FUZZ_CHECK(r.channelEstimate.data.size() == r.channelEstimate.rows * r.channelEstimate.cols);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    try {
        const bool small = !in.oneIn(12);
        wf::Milstd m = small ? wf::fuzz::smallRecord(in) : wf::fuzz::setupRecord(in.below(4));
        wf::fuzz::tamper(in, m, 2);
        const std::size_t frames = !small ? 1 : in.oneIn(8) ? in.between(63, 66) : in.between(1, 3);
        const wf::CVec y = in.oneIn(6) ? in.complexes(in.below(3000)) : stream(in, m, frames);

        if (in.oneIn(4)) {
            // The genie: a channel of the estimate's layout (or one off), times and noise.
            const std::size_t K = m.probeFrame.size(), N = probePeriod(m.probeFrame);
            const std::size_t period = m.scrambler.size() + K;
            const std::size_t head = m.preambleFrame.size() + K;
            std::size_t F = period > 0 && y.size() > head ? (y.size() - head) / period : 0;
            std::size_t rows = 2 * (K - N) + 1;
            if (in.oneIn(8)) rows = in.flag() || rows == 1 ? rows + 1 : rows - 1;
            if (in.oneIn(8)) F = in.flag() || F == 0 ? F + 1 : F - 1;
            wf::CMat h(rows, F + 1);
            wf::fuzz::Gen g = in.gen();
            for (cplx& v : h.data) v = in.oneIn(4) ? g.complexNormal() : cplx{};
            h((rows - 1) / 2, 0) = 1;
            if (in.oneIn(16) && !h.data.empty()) h.data[in.below(h.data.size())] = in.odd();
            wf::RVec times(F + 1);
            for (std::size_t k = 0; k <= F; ++k)
                times[k] = static_cast<double>(head - K + k * period) + K / 2.0;
            if (in.oneIn(8)) wf::fuzz::tamperReals(in, times);
            const double noise = in.flag() ? in.pick({0.0, 1e-4, 0.1, 1.0}) : in.real();
            checkResult(wf::equalizeWithChannel(y, m, h, times, noise), m);
        } else {
            checkResult(wf::wfEqualize(y, m), m);
        }
    } catch (const wf::Error&) {
        // A refusal with the block's identifier and message: an expected result.
    }
    return 0;
}
