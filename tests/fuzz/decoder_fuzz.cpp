// Fuzz target of the decoder family: wfDecode on tampered records with hard bits or
// log-likelihood ratios (the sender's own code bits now and then, erasures, certainties, NaN),
// and wfSoftDemap with one noise variance or one per symbol. Results that come back must have
// the documented sizes; decoded bits are 0 or 1.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/error.hpp"
#include "decoder/decoder.hpp"
#include "decoder/viterbi.hpp"
#include "fuzz_input.hpp"
#include "fuzz_records.hpp"
#include "sender/encoder.hpp"
#include "sender/sender.hpp"

namespace {

using wf::fuzz::Input;

// `blocks` blocks of `B` decoder inputs, or a length a little off, or any.
std::size_t inputLength(Input& in, double B, std::size_t blocks) {
    if (!(B >= 1 && B <= 40000) || in.oneIn(8)) return in.below(600);
    std::size_t n = blocks * static_cast<std::size_t>(B);
    if (in.oneIn(8)) n += in.below(3);
    return n;
}

wf::RVec decoderInput(Input& in, const wf::Milstd& m, std::size_t blocks) {
    const std::size_t n = inputLength(in, m.interLength, blocks);
    switch (in.byte() % 4) {
        case 0: {
            // The code bits of random data, as LLRs of a given reliability, some flipped.
            const double N = m.inputBitsPerInter, R = m.repFactor;
            if (!(N >= 1 && N <= 4096 && R >= 1 && R <= 16 && std::floor(N) == N &&
                  std::floor(R) == R))
                return in.wholes(n, 0, 1, true);
            try {
                const wf::PuncturedEncoder encoder(wf::octalToTaps(m.genPolinomials),
                                                   static_cast<std::size_t>(R), m.puncturingMask);
                wf::RVec out;
                for (std::size_t c = 0; c < blocks; ++c) {
                    const wf::RVec bits = in.wholes(static_cast<std::size_t>(N), 0, 1, true);
                    const wf::RVec code = encoder.encode(bits.data(), bits.size());
                    out.insert(out.end(), code.begin(), code.end());
                }
                const double llr = in.pick({1.0, 4.0, 1e-3, 1e300});
                wf::fuzz::Gen g = in.gen();
                for (double& v : out) {
                    v = (1 - 2 * v) * llr;
                    if (g.below(16) == 0) v = -v;
                }
                return out;
            } catch (const wf::Error&) {
                return in.wholes(n, 0, 1, true);
            }
        }
        case 1:
            return in.wholes(n, 0, 1, !in.oneIn(4));
        case 2:
            return in.wholes(n, -3, 3, !in.oneIn(4));
        default:
            return in.reals(n);
    }
}

void fuzzDecode(Input& in, const wf::Milstd& m) {
    const std::size_t blocks = in.below(3);
    const wf::RVec x = decoderInput(in, m, blocks);
    const wf::DecodeResult r = wf::wfDecode(x, m);
    WF_FUZZ_CHECK(static_cast<double>(r.out.size()) ==
                  static_cast<double>(x.size()) / m.interLength * m.inputBitsPerInter);
    for (double b : r.out) WF_FUZZ_CHECK(b == 0 || b == 1);
}

void fuzzSoftDemap(Input& in, wf::Milstd& m) {
    if (in.oneIn(4)) m.bitsToSym = in.whole(1, 16);
    const double U = m.dataLength;
    const std::size_t n = U >= 1 && U <= 4096 && !in.oneIn(8)
                              ? in.below(4) * static_cast<std::size_t>(U) + (in.oneIn(8) ? 1 : 0)
                              : in.below(600);
    const wf::CVec x = in.complexes(n);
    wf::RVec noise;
    if (in.flag()) {
        noise = {in.flag() ? in.pick({1.0, 0.1, 1e-3, 1e-300, 1e300}) : in.real()};
    } else {
        noise = in.reals(in.oneIn(8) ? in.below(n + 2) : n);
        for (double& v : noise) v = std::fabs(v);
    }
    const wf::SoftDemapResult r = wf::wfSoftDemap(x, m, noise);
    WF_FUZZ_CHECK(static_cast<double>(r.out.size()) == static_cast<double>(n) * m.bitsToSym);
    for (double v : r.out) WF_FUZZ_CHECK(!std::isnan(v));
}

// The SIMD trellis kernels against the scalar one, which is their reference: the same
// decisions, metrics and decoded bits on any code they accept and any soft values in range.
void fuzzKernels(Input& in) {
    namespace vt = wf::viterbi;
    vt::Code code;
    // Up to 9 taps mostly: the larger trellises (2048 states) take far longer per step.
    code.W = static_cast<int>(in.oneIn(8) ? in.between(2, vt::kMaxTaps) : in.between(2, 9));
    code.P = static_cast<int>(in.between(1, vt::kMaxPolys));
    const std::uint32_t ends = 1u | (1u << (code.W - 1));
    for (int p = 0; p < code.P; ++p) {
        const std::uint32_t taps = in.u16() & ((1u << code.W) - 1);
        code.poly[static_cast<std::size_t>(p)] = taps | (in.oneIn(8) ? 0u : ends);
    }
    const std::size_t steps = in.between(1, 100);
    std::vector<std::int16_t> q(steps * static_cast<std::size_t>(code.P));
    wf::fuzz::Gen g = in.gen();
    const unsigned spread = in.pick({1u, 3u, 20u, 128u});
    for (std::int16_t& v : q)
        v = static_cast<std::int16_t>(std::min<int>(
            vt::kMaxSoft, static_cast<int>(g.below(2 * spread + 1)) - static_cast<int>(spread)));
    if (in.oneIn(4))
        for (std::int16_t& v : q) v = v < 0 ? -vt::kMaxSoft : vt::kMaxSoft;

    const vt::Forward ref = vt::forwardRecursion(code, q.data(), steps, vt::Kernel::Generic);
    const std::vector<std::uint8_t> bits =
        vt::decodeTailBiting(code, q.data(), steps, vt::Kernel::Generic);
    WF_FUZZ_CHECK(bits.size() == steps);
    for (vt::Kernel k : {vt::Kernel::Ssse3, vt::Kernel::Avx2}) {
        if (!vt::kernelAvailable(k, code)) continue;
        const vt::Forward f = vt::forwardRecursion(code, q.data(), steps, k);
        WF_FUZZ_CHECK(f.decisions == ref.decisions);
        WF_FUZZ_CHECK(f.metrics == ref.metrics);
        WF_FUZZ_CHECK(vt::decodeTailBiting(code, q.data(), steps, k) == bits);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    try {
        const std::uint8_t entry = in.byte() % 6;
        if (entry == 5) {
            fuzzKernels(in);
            return 0;
        }
        const bool soft = entry % 3 == 0;
        wf::Milstd m = wf::fuzz::record(in, 6);
        wf::fuzz::tamper(in, m);
        if (soft)
            fuzzSoftDemap(in, m);
        else
            fuzzDecode(in, m);
    } catch (const wf::Error&) {
        // A refusal with the block's identifier and message: an expected result.
    }
    return 0;
}
