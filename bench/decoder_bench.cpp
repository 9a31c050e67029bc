// The decoder on "long" mode blocks (208896 data bits), K 7 and 9: the tail-biting Viterbi core
// on the rate-1/2 mother code stream, beside two references decoding the same data and code
// (zero-terminated, as they work): Debian's libfec (viterbi27 / viterbi29) and, for K 7, the
// SIMD kernel of libvolk2 (volk_8u_x4_conv_k7_r2_8u). Then wfDecode on the waveform's punctured
// blocks, hard and soft, and wfSoftDemap. Every benchmark reports "Mbit/s" of decoded data bits
// and refuses to run (SkipWithError) if its decoder does not return the data.
//
// The references are built in when the build defines WF_HAVE_LIBFEC (link libfec) and
// WF_HAVE_VOLK (link libvolk).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "decoder/decoder.hpp"
#include "decoder/soft_ratios.hpp"
#include "decoder/viterbi.hpp"
#include "embedded/twister.hpp"
#include "receiver/alphabet.hpp"
#include "receiver/receiver.hpp"
#include "sender/sender.hpp"
#include "setup/setup.hpp"

#ifdef WF_HAVE_LIBFEC
extern "C" {
#include <fec.h>
}
#endif
#ifdef WF_HAVE_VOLK
#include <volk/volk.h>
#endif

namespace {

constexpr std::size_t kBits = 208896;  // data bits of one "long" interleaver block

wf::Milstd longRecord(double K) {
    wf::VarMilstd v;
    v.modointer = "long";
    v.codLength = K;
    return wf::wfSetup(v);
}

// The mother code of constraint length K: polynomials in octal, newest tap first.
struct MotherCode {
    int K;
    std::uint32_t a, b;
};
MotherCode motherCode(int K) {
    return K == 7 ? MotherCode{7, 0133, 0171} : MotherCode{9, 0561, 0753};
}

// Bit-reversal over K bits: from newest-tap-first to the register order (newest bit lowest),
// which is also libfec's and VOLK's polynomial convention.
std::uint32_t reversed(std::uint32_t v, int K) {
    std::uint32_t r = 0;
    for (int j = 0; j < K; ++j) r |= ((v >> (K - 1 - j)) & 1u) << j;
    return r;
}

std::vector<std::uint8_t> dataBits(std::size_t n) {
    wf::TwisterHost h(5);
    std::vector<std::uint8_t> u(n);
    for (auto& b : u) b = h.uniform() < 0.5 ? 0 : 1;
    return u;
}

// Code bits of u, two per step, register bit j the input j steps ago; the register starts from
// the block's end (tail-biting) or from zeros, with K - 1 zeros appended (zero-terminated).
std::vector<std::uint8_t> encode(const MotherCode& c, const std::vector<std::uint8_t>& u,
                                 bool tailBiting) {
    const std::uint32_t pa = reversed(c.a, c.K), pb = reversed(c.b, c.K);
    std::vector<std::uint8_t> in = u;
    if (!tailBiting) in.insert(in.end(), static_cast<std::size_t>(c.K - 1), 0);
    std::uint32_t reg = 0;
    if (tailBiting)
        for (std::size_t j = u.size() - static_cast<std::size_t>(c.K - 1); j < u.size(); ++j)
            reg = (reg << 1) | u[j];
    std::vector<std::uint8_t> out;
    for (std::uint8_t bit : in) {
        reg = ((reg << 1) | bit) & ((1u << c.K) - 1);
        out.push_back(static_cast<std::uint8_t>(__builtin_parity(reg & pa)));
        out.push_back(static_cast<std::uint8_t>(__builtin_parity(reg & pb)));
    }
    return out;
}

void reportBits(benchmark::State& st) {
    st.counters["Mbit/s"] = benchmark::Counter(static_cast<double>(kBits) / 1e6,
                                               benchmark::Counter::kIsIterationInvariantRate);
}

// The tail-biting core on the rate-1/2 stream as quantised soft values (+-40, the typical
// magnitude wfDecode gives): the fastest kernel of this processor, or the scalar reference.
void BM_tailBitingViterbi(benchmark::State& st, bool scalar) {
    const MotherCode mc = motherCode(static_cast<int>(st.range(0)));
    wf::viterbi::Code code;
    code.W = mc.K;
    code.P = 2;
    code.poly = {reversed(mc.a, mc.K), reversed(mc.b, mc.K)};
    const auto u = dataBits(kBits);
    const auto c = encode(mc, u, true);
    std::vector<std::int16_t> q(c.size());
    for (std::size_t i = 0; i < c.size(); ++i) q[i] = c[i] ? -40 : 40;
    const auto kernel = scalar ? wf::viterbi::Kernel::Generic : wf::viterbi::bestKernel(code);
    if (wf::viterbi::decodeTailBiting(code, q.data(), kBits, kernel) != u)
        st.SkipWithError("the core does not return the data");
    for (auto _ : st)
        benchmark::DoNotOptimize(wf::viterbi::decodeTailBiting(code, q.data(), kBits, kernel));
    reportBits(st);
    st.SetLabel(kernel == wf::viterbi::Kernel::Avx512  ? "AVX-512"
                : kernel == wf::viterbi::Kernel::Avx2  ? "AVX2"
                : kernel == wf::viterbi::Kernel::Ssse3 ? "SSSE3"
                                                       : "scalar");
}
BENCHMARK_CAPTURE(BM_tailBitingViterbi, best, false)->Arg(7)->Arg(9)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_tailBitingViterbi, scalar, true)
    ->Arg(7)
    ->Arg(9)
    ->Unit(benchmark::kMillisecond);

#ifdef WF_HAVE_LIBFEC
// libfec's Viterbi decoders for exactly these codes (its default polynomials are ours
// bit-reversed; viterbi29 takes the 753 symbol first). Soft symbols 0 (a sure 0) .. 255.
void BM_libfec(benchmark::State& st) {
    const int K = static_cast<int>(st.range(0));
    MotherCode mc = motherCode(K);
    if (K == 9) std::swap(mc.a, mc.b);
    const auto u = dataBits(kBits);
    const auto c = encode(mc, u, false);
    std::vector<unsigned char> sym(c.size());
    for (std::size_t i = 0; i < c.size(); ++i) sym[i] = c[i] ? 255 : 0;
    const int len = static_cast<int>(kBits);
    void* vp = K == 7 ? create_viterbi27(len) : create_viterbi29(len);
    std::vector<unsigned char> packed(kBits / 8 + 1);
    const auto run = [&] {
        if (K == 7) {
            init_viterbi27(vp, 0);
            update_viterbi27_blk(vp, sym.data(), len + K - 1);
            chainback_viterbi27(vp, packed.data(), kBits, 0);
        } else {
            init_viterbi29(vp, 0);
            update_viterbi29_blk(vp, sym.data(), len + K - 1);
            chainback_viterbi29(vp, packed.data(), kBits, 0);
        }
    };
    run();
    for (std::size_t i = 0; i < kBits; ++i)
        if (((packed[i / 8] >> (7 - i % 8)) & 1) != u[i]) {
            st.SkipWithError("libfec does not return the data");
            break;
        }
    for (auto _ : st) {
        run();
        benchmark::DoNotOptimize(packed.data());
    }
    if (K == 7)
        delete_viterbi27(vp);
    else
        delete_viterbi29(vp);
    reportBits(st);
}
BENCHMARK(BM_libfec)->Arg(7)->Arg(9)->Unit(benchmark::kMillisecond);
#endif

#ifdef WF_HAVE_VOLK
// VOLK's K = 7 rate-1/2 add-compare-select kernel (the dispatcher picks its fastest version),
// set up as its own "puppet" test does, with a plain chainback from state 0. Its decisions sit
// in state order, 64 bits per step.
void BM_volkK7(benchmark::State& st) {
    const MotherCode mc = motherCode(7);
    const auto u = dataBits(kBits);
    const auto c = encode(mc, u, false);
    const std::size_t steps = kBits + 6;
    std::vector<unsigned char> sym(c.size());
    for (std::size_t i = 0; i < c.size(); ++i) sym[i] = c[i] ? 255 : 0;
    const std::size_t align = volk_get_alignment();
    auto* X = static_cast<unsigned char*>(volk_malloc(128, align));
    unsigned char* Y = X + 64;
    auto* branch = static_cast<unsigned char*>(volk_malloc(64, align));
    const std::uint32_t polys[2] = {reversed(mc.a, 7), reversed(mc.b, 7)};
    for (int s = 0; s < 32; ++s)
        for (int i = 0; i < 2; ++i)
            branch[i * 32 + s] =
                __builtin_parity(static_cast<unsigned>(2 * s) & polys[i]) ? 255 : 0;
    auto* D = static_cast<unsigned char*>(volk_malloc(8 * steps, align));
    std::vector<std::uint8_t> out(kBits);
    const auto run = [&] {
        std::memset(X, 31, 64);
        std::memset(D, 0, 8 * steps);
        volk_8u_x4_conv_k7_r2_8u(Y, X, sym.data(), D, static_cast<unsigned>(steps), 0, branch);
        unsigned state = 0;
        for (std::size_t t = steps; t-- > 0;) {
            std::uint64_t w;
            std::memcpy(&w, D + 8 * t, 8);
            const unsigned d = static_cast<unsigned>(w >> state) & 1u;
            if (t < kBits) out[t] = static_cast<std::uint8_t>(state & 1u);
            state = (state >> 1) | (d << 5);
        }
    };
    run();
    if (out != u) st.SkipWithError("VOLK does not return the data");
    for (auto _ : st) {
        run();
        benchmark::DoNotOptimize(out.data());
    }
    volk_free(D);
    volk_free(branch);
    volk_free(X);
    reportBits(st);
}
BENCHMARK(BM_volkK7)->Unit(benchmark::kMillisecond);
#endif

// wfDecode on one long-mode block of the waveform (rate 3/4), from the sender's coded bits or
// from noisy soft values.
void BM_wfDecode(benchmark::State& st, bool soft) {
    const wf::Milstd m = longRecord(static_cast<double>(st.range(0)));
    wf::TwisterHost host;
    const wf::SenderResult s = wf::wfSend(host, m, 1, 9);
    wf::RVec in = s.CodOutInterIn;
    if (soft) {
        wf::TwisterHost noise(3);
        const wf::RVec n = noise.randn(in.size(), 1);
        for (std::size_t i = 0; i < in.size(); ++i) in[i] = 4 * ((1 - 2 * in[i]) + 0.4 * n[i]);
    }
    if (wf::wfDecode(in, m).out != s.BitInCodIn)
        st.SkipWithError("wfDecode does not return the data");
    for (auto _ : st) benchmark::DoNotOptimize(wf::wfDecode(in, m));
    reportBits(st);
}
BENCHMARK_CAPTURE(BM_wfDecode, hard, false)->Arg(7)->Arg(9)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_wfDecode, soft, true)->Arg(7)->Arg(9)->Unit(benchmark::kMillisecond);

// wfSoftDemap on the 139264 data symbols of one long-mode block.
void BM_wfSoftDemap(benchmark::State& st) {
    const wf::Milstd m = longRecord(7);
    wf::TwisterHost host;
    const wf::SenderResult s = wf::wfSend(host, m, 1, 9);
    for (auto _ : st) benchmark::DoNotOptimize(wf::wfSoftDemap(s.ComplexPSKSymbols, m, {0.2}));
    st.counters["Msym/s"] =
        benchmark::Counter(static_cast<double>(s.ComplexPSKSymbols.size()) / 1e6,
                           benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_wfSoftDemap)->Unit(benchmark::kMillisecond);

// The ratio kernels alone on the same symbols with noise: the exact reference (libm) against the
// vectorised kernel wfSoftDemap runs.
void BM_softRatios(benchmark::State& st, bool fast) {
    const wf::Milstd m = longRecord(7);
    wf::TwisterHost host;
    const wf::SenderResult s = wf::wfSend(host, m, 1, 9);
    wf::CVec y = s.ComplexPSKSymbols;
    const wf::RVec noise = host.randn(2 * y.size(), 1);
    for (std::size_t i = 0; i < y.size(); ++i)
        y[i] += 0.3 * wf::cplx(noise[2 * i], noise[2 * i + 1]);
    const wf::CVec turn = wf::descramblingTurns(m.scrambler);
    const wf::CVec points = wf::pskPoints(m.bitsToSym);
    std::vector<unsigned> labels;
    for (std::size_t k = 0; k < points.size(); ++k)
        labels.push_back(static_cast<unsigned>(m.demapper[k]));
    const double variance = 0.2;
    wf::RVec out(y.size() * labels.size() / 2);
    const wf::detail::PskInput in{y.data(), y.size(), turn.data(), turn.size(), &variance, false};
    const wf::detail::PskLabels a{points.data(), labels.data(), points.size(), 2};
    for (auto _ : st) {
        (fast ? wf::detail::pskRatiosFast : wf::detail::pskRatiosExact)(in, a, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    st.counters["Msym/s"] = benchmark::Counter(static_cast<double>(y.size()) / 1e6,
                                               benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK_CAPTURE(BM_softRatios, exact, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_softRatios, fast, true)->Unit(benchmark::kMillisecond);

}  // namespace
