// wfDecode: undoes the sender's coding of every interleaver block: repetition, puncturing, the
// tail-biting convolutional code and the block rotation.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/numeric.hpp"
#include "decoder/bcjr.hpp"
#include "decoder/decoder.hpp"
#include "decoder/quantise.hpp"
#include "decoder/viterbi.hpp"
#include "sender/sender.hpp"

namespace wf {

namespace {

constexpr std::size_t kMaxRepFactor = 16;
constexpr std::size_t kMaxMaskLength = 64;
// The block's typical LLR magnitude maps to this many quantisation steps, out of kMaxSoft: fine
// enough to lose nothing measurable, with room for values six times larger.
constexpr double kMeanSteps = 20.0;

std::string str(std::size_t v) {
    return std::to_string(v);
}

[[noreturn]] void badRecord(const std::string& what) {
    raise(ids::kBadRecord, "wfDecode: " + what);
}

// What the decoder needs of the waveform record, every field checked.
struct CodeSetup {
    viterbi::Code code;
    std::size_t N = 0;      // data bits per block
    std::size_t K = 0;      // codLength, the rotation
    std::size_t R = 0;      // copies of the polynomial set
    std::size_t L = 0;      // mask length
    std::size_t steps = 0;  // encoder steps per mask period, L / (R * P)
    // For every kept mask position, in mask order: the soft value it feeds, counted from the
    // first of its period (step offset * P + polynomial).
    std::vector<std::size_t> target;
    std::size_t B = 0;  // coded values per block
};

// A tap row of octalToTaps (column 1 the newest bit) in the trellis' register order.
std::uint32_t registerTaps(const RMat& G, std::size_t p) {
    std::uint32_t word = 0;
    for (std::size_t j = 0; j < G.cols; ++j)
        if (G(p, j) != 0) word |= std::uint32_t{1} << j;
    return word;
}

// True when the punctured trellis has a cycle of output weight 0 other than the all-zero
// path's own loop: then two different input sequences give the same code bits (a zero-weight
// error event through state 0) or differ for ever without a trace (a catastrophic code, which
// includes a single polynomial, repeated or not), and no decoder can tell them apart. Nodes are
// (state, step within the mask period); only edges whose kept code bits are all 0 count.
bool hasSilentCycle(const CodeSetup& s) {
    const std::size_t P = static_cast<std::size_t>(s.code.P);
    const std::size_t states = std::size_t{1} << (s.code.W - 1);
    std::vector<unsigned> keptPolys(s.steps, 0);  // per step of the period, polynomials sent
    for (std::size_t t : s.target) keptPolys[t / P] |= 1u << (t % P);
    const auto silentNext = [&](std::size_t node, unsigned u, std::size_t& next) {
        const std::size_t state = node / s.steps, step = node % s.steps;
        if (state == 0 && u == 0) return false;
        const auto reg = static_cast<std::uint32_t>((state << 1) | u);
        for (std::size_t p = 0; p < P; ++p)
            if (((keptPolys[step] >> p) & 1u) && __builtin_parity(reg & s.code.poly[p]))
                return false;
        next = (reg & (states - 1)) * s.steps + (step + 1) % s.steps;
        return true;
    };
    // Depth-first search, iterative; colour 1 is on the current path, 2 is finished.
    std::vector<std::uint8_t> colour(states * s.steps, 0);
    std::vector<std::pair<std::size_t, unsigned>> path;  // node and its next input to try
    for (std::size_t root = 0; root < colour.size(); ++root) {
        if (colour[root] != 0) continue;
        colour[root] = 1;
        path.push_back({root, 0});
        while (!path.empty()) {
            auto& [node, u] = path.back();
            if (u == 2) {
                colour[node] = 2;
                path.pop_back();
                continue;
            }
            std::size_t next = 0;
            if (silentNext(node, u++, next)) {
                if (colour[next] == 1) return true;
                if (colour[next] == 0) {
                    colour[next] = 1;
                    path.push_back({next, 0});
                }
            }
        }
    }
    return false;
}

CodeSetup codeSetup(const Milstd& m) {
    CodeSetup s;
    const std::size_t P = m.genPolinomials.size();
    if (P < 1 || P > static_cast<std::size_t>(viterbi::kMaxPolys))
        badRecord("genPolinomials must hold 1 or 2 polynomials (it holds " + str(P) + ").");
    const RMat G = octalToTaps(m.genPolinomials);
    if (G.cols < 2 || G.cols > static_cast<std::size_t>(viterbi::kMaxTaps))
        badRecord("the generator polynomials must span 2 to " + str(viterbi::kMaxTaps) +
                  " taps (they span " + str(G.cols) + ").");
    s.code.W = static_cast<int>(G.cols);
    s.code.P = static_cast<int>(P);
    for (std::size_t p = 0; p < P; ++p) s.code.poly[p] = registerTaps(G, p);

    if (!isWhole(m.repFactor) || m.repFactor < 1 ||
        m.repFactor > static_cast<double>(kMaxRepFactor))
        badRecord("repFactor must be a whole number from 1 to " + str(kMaxRepFactor) + ".");
    s.R = static_cast<std::size_t>(m.repFactor);

    s.L = m.puncturingMask.size();
    if (s.L < 1 || s.L > kMaxMaskLength)
        badRecord("puncturingMask must hold 1 to " + str(kMaxMaskLength) + " entries (it holds " +
                  str(s.L) + ").");
    const std::size_t rows = s.R * P;
    for (std::size_t r = 0; r < s.L; ++r) {
        const double v = m.puncturingMask[r];
        if (v != 0 && v != 1) badRecord("puncturingMask must hold only 0 and 1.");
        if (v == 1) s.target.push_back((r / rows) * P + (r % rows) % P);
    }
    if (s.L % rows != 0)
        badRecord("the length of puncturingMask (" + str(s.L) +
                  ") must be a multiple of repFactor times the number of polynomials (" +
                  str(rows) + ").");
    s.steps = s.L / rows;
    if (s.target.size() <= s.steps)
        badRecord("puncturingMask keeps " + str(s.target.size()) + " of " + str(s.L) +
                  " bits: the punctured code rate would be 1 or more.");
    if (hasSilentCycle(s))
        badRecord(
            "the punctured code cannot be decoded: different data give the same code bits "
            "(a path of output weight 0 leaves the all-zero path).");

    const std::size_t minN = std::max<std::size_t>(1, G.cols - 1);
    if (!isWhole(m.inputBitsPerInter) || m.inputBitsPerInter < static_cast<double>(minN) ||
        m.inputBitsPerInter > kMaxElements)
        badRecord("inputBitsPerInter must be a whole number from " + str(minN) + " to 2147483647.");
    s.N = static_cast<std::size_t>(m.inputBitsPerInter);

    if (!isWhole(m.codLength) || m.codLength < 1 || m.codLength > m.inputBitsPerInter + 1)
        badRecord("codLength must be a whole number from 1 to inputBitsPerInter + 1 (" +
                  str(s.N + 1) + ").");
    s.K = static_cast<std::size_t>(m.codLength);

    // The encoder's output length M = ceil(N * rows * kept / L), exact in 64 bits here.
    const std::uint64_t coded = static_cast<std::uint64_t>(s.N) * rows * s.target.size();
    const std::uint64_t M = (coded + s.L - 1) / s.L;
    if (!isWhole(m.interLength) || m.interLength != static_cast<double>(M))
        badRecord("interLength must equal the " + std::to_string(M) +
                  " coded bits of inputBitsPerInter = " + str(s.N) + " data bits.");
    s.B = static_cast<std::size_t>(M);
    return s;
}

// The factor that brings the typical magnitude of a block's soft values to kMeanSteps for the
// sum of its R copies. The typical magnitude is the mean of those within three octaves of the
// median (zeros and infinities left out): the bulk of the values sets it, a few absurdly large
// ones cannot. The median octave comes from a histogram of the binary exponents.
double blockScale(const double* in, std::size_t B, std::size_t R, bool hard) {
    if (hard) return kMeanSteps / static_cast<double>(R);
    constexpr unsigned kExponents = 2048;
    const auto exponent = [](double v) {
        return static_cast<unsigned>((std::bit_cast<std::uint64_t>(v) >> 52) & (kExponents - 1));
    };
    // Four partial histograms, so that runs of values of one octave do not wait on each other's
    // increments.
    std::vector<std::uint32_t> parts(4 * kExponents, 0);
    std::size_t j = 0;
    for (; j + 4 <= B; j += 4)
        for (std::size_t p = 0; p < 4; ++p) ++parts[p * kExponents + exponent(in[j + p])];
    for (; j < B; ++j) ++parts[exponent(in[j])];
    std::vector<std::size_t> histogram(kExponents, 0);
    for (std::size_t e = 0; e < kExponents; ++e)
        histogram[e] = std::size_t{parts[e]} + parts[kExponents + e] + parts[2 * kExponents + e] +
                       parts[3 * kExponents + e];
    // Exponent field 0 holds zeros (and subnormals), the top one infinities and NaN.
    histogram.front() = 0;
    histogram.back() = 0;
    std::size_t count = 0;
    for (std::size_t c : histogram) count += c;
    if (count == 0) return 1.0;
    unsigned median = 0;
    for (std::size_t below = 0; below + histogram[median] <= count / 2; ++median)
        below += histogram[median];
    // The magnitudes are summed relative to the median octave (exact powers of two), so that a
    // block of values near the largest doubles does not overflow the sum.
    const int shift = 1023 - static_cast<int>(median);
    const double unit = std::ldexp(1.0, shift);
    double sum = 0;
    std::size_t used = 0;
    for (j = 0; j < B; ++j) {
        const unsigned e = exponent(in[j]);
        const bool near = e + 3 >= median && e <= median + 3 && e != 0 && e != kExponents - 1;
        sum += near ? std::fabs(in[j]) * unit : 0.0;
        used += near;
    }
    return std::ldexp(kMeanSteps * static_cast<double>(used) / (sum * static_cast<double>(R)),
                      shift);
}

// One block's quantised soft values per encoder step and polynomial, mask period by mask
// period: hard bits become +-1, everything is scaled, the R copies are summed, and deleted
// positions (and those cut off after M) stay 0. Position j of the block is kept position
// j % kept of period j / kept; pad bits past the N steps are skipped.
// Each soft value fed by one kept position at most (repFactor 1: every target is distinct): the
// block is quantised in its own order, then every value goes straight to its place. The sum
// 0 + x of the general form is x for every x the quantiser tells apart (-0 and +0 both give 0),
// so the results are the same.
void depunctureSingle(const CodeSetup& s, const double* in, double scale, bool hard,
                      std::int16_t* q, std::int16_t* quantisedIn) {
    const std::size_t P = static_cast<std::size_t>(s.code.P);
    const std::size_t kept = s.target.size();
    const std::size_t span = s.steps * P;
    const std::size_t size = s.N * P;
    detail::quantiseFast(in, s.B, scale, hard, quantisedIn);
    std::fill(q, q + size, std::int16_t{0});
    const std::size_t* target = s.target.data();
    const std::int16_t* v = quantisedIn;
    // Whole periods inside the block and the input: no bounds to check. One kept position at a
    // time over all of them, a plain strided copy, rather than a short loop per period.
    const std::size_t periods = std::min(size / span, s.B / kept);
    for (std::size_t k = 0; k < kept; ++k) {
        std::int16_t* to = q + target[k];
        const std::int16_t* from = v + k;
        for (std::size_t c = 0; c < periods; ++c) to[c * span] = from[c * kept];
    }
    std::size_t base = periods * span, j = periods * kept;
    for (; base < size; base += span)
        for (std::size_t k = 0; k < kept && j < s.B; ++k, ++j)
            if (base + target[k] < size) q[base + target[k]] = v[j];
}

template <bool Hard>
void depuncture(const CodeSetup& s, const double* in, double scale, std::int16_t* q,
                std::int16_t* quantisedIn) {
    if (s.R == 1) return depunctureSingle(s, in, scale, Hard, q, quantisedIn);
    const std::size_t P = static_cast<std::size_t>(s.code.P);
    const std::size_t kept = s.target.size();
    const std::size_t span = s.steps * P;  // soft values per period, at most kMaxMaskLength
    const std::size_t size = s.N * P;
    float acc[kMaxMaskLength];
    for (std::size_t base = 0, j = 0; base < size; base += span) {
        std::fill(acc, acc + span, 0.0f);
        for (std::size_t k = 0; k < kept && j < s.B; ++k, ++j)
            acc[s.target[k]] += static_cast<float>((Hard ? 1 - 2 * in[j] : in[j]) * scale);
        const std::size_t end = std::min(span, size - base);
        for (std::size_t e = 0; e < end; ++e) q[base + e] = detail::quantised(acc[e]);
    }
}

struct BitScan {
    bool onlyBits;  // every value exactly 0 or 1
    bool nan;       // some value NaN
};

// Two values at a time in masks: a whole-array scan without a branch per value. Each
// comparison's mask is cast to plain integers before they are combined, or GCC combines them
// lane by lane as truth values.
BitScan scanValues(const double* v, std::size_t n) {
    using V2 = double __attribute__((vector_size(16)));
    using U2 = std::uint64_t __attribute__((vector_size(16)));
    U2 notBit = U2{0, 0}, nan = U2{0, 0};
    std::size_t i = 0;
    for (; i + 2 <= n; i += 2) {
        V2 x;
        std::memcpy(&x, v + i, sizeof x);
        const U2 notZero = __builtin_bit_cast(U2, x != 0.0);
        const U2 notOne = __builtin_bit_cast(U2, x != 1.0);
        notBit |= notZero & notOne;
        nan |= __builtin_bit_cast(U2, x != x);
    }
    bool tailNotBit = false, tailNan = false;
    for (; i < n; ++i) {
        tailNotBit |= (v[i] != 0) & (v[i] != 1);
        tailNan |= v[i] != v[i];
    }
    return {!(tailNotBit || (notBit[0] | notBit[1])), tailNan || (nan[0] | nan[1]) != 0};
}

// The checks DecoderIn and milstd share wherever they are decoded; `who` names the caller in
// the messages. Hard bits when every value is exactly 0 or 1; NaN refused.
struct CheckedInput {
    CodeSetup s;
    bool hard;
};

CheckedInput checkedInput(const RVec& DecoderIn, const Milstd& milstd, const char* who) {
    if (milstd.codeRate == 1)
        erro("ERRO! Esta configuracao da forma de onda nao utiliza codificacao.");
    CodeSetup s = codeSetup(milstd);
    const std::size_t n = DecoderIn.size();
    if (n % s.B != 0)
        raise(ids::kReshapeNumel, std::string(who) + ": DecoderIn holds " + str(n) +
                                      " values, not a whole number of interleaver blocks of " +
                                      str(s.B) + ".");
    const BitScan scan = scanValues(DecoderIn.data(), n);
    if (scan.nan) {
        const auto i = std::find_if(DecoderIn.begin(), DecoderIn.end(),
                                    [](double v) { return std::isnan(v); }) -
                       DecoderIn.begin();
        raise(ids::kBadValue,
              std::string(who) + ": DecoderIn(" + std::to_string(i + 1) + ") is NaN.");
    }
    return {std::move(s), scan.onlyBits};
}

}  // namespace

DecodeResult wfDecode(const RVec& DecoderIn, const Milstd& milstd) {
    DecodeResult r;
    DecodeScratch scratch;
    wfDecodeInto(DecoderIn, milstd, r.out, scratch);
    return r;
}

void wfDecodeInto(const RVec& DecoderIn, const Milstd& milstd, RVec& out, DecodeScratch& scratch) {
    const auto [s, hard] = checkedInput(DecoderIn, milstd, "wfDecode");
    const std::size_t n = DecoderIn.size();
    const std::size_t blocks = n / s.B;
    // Every bit of every block is written below.
    out.resize(checkedProduct(blocks, s.N, "of the decoded bits"));
    if (blocks == 0) return;  // no work buffers for a record whose blocks never come
    const viterbi::Kernel kernel = viterbi::bestKernel(s.code);
    // Encoder step t carries data bit (t + W + K - 2) mod N: the sender turned the block left by
    // K - 1, and the encoder's first W - 1 steps, which only fill its register, come out last.
    const std::size_t shift = (static_cast<std::size_t>(s.code.W) + s.K - 2) % s.N;
    std::vector<std::int16_t>& q = scratch.steps;
    q.resize(s.N * static_cast<std::size_t>(s.code.P));
    std::vector<std::int16_t>& quantisedIn = scratch.inOrder;  // a block's values, in order
    quantisedIn.resize(s.R == 1 ? s.B : 0);
    std::vector<std::uint8_t>& u = scratch.bits;
    u.resize(s.N);
    for (std::size_t c = 0; c < blocks; ++c) {
        const double* in = DecoderIn.data() + c * s.B;
        const double scale = blockScale(in, s.B, s.R, hard);
        if (hard)
            depuncture<true>(s, in, scale, q.data(), quantisedIn.data());
        else
            depuncture<false>(s, in, scale, q.data(), quantisedIn.data());
        viterbi::decodeTailBitingInto(s.code, q.data(), s.N, kernel, scratch.decisions, u.data());
        double* bits = out.data() + c * s.N;
        const std::size_t wrap = s.N - shift;  // steps before the rotation wraps
        for (std::size_t t = 0; t < wrap; ++t) bits[shift + t] = u[t];
        for (std::size_t t = wrap; t < s.N; ++t) bits[t - wrap] = u[t];
    }
}

RVec codedBitRatios(const RVec& DecoderIn, const Milstd& milstd) {
    const auto [s, hard] = checkedInput(DecoderIn, milstd, "codedBitRatios");
    const std::size_t n = DecoderIn.size();
    const std::size_t P = static_cast<std::size_t>(s.code.P), kept = s.target.size();
    const std::size_t span = s.steps * P, size = s.N * P;
    // Infinities (certainties) are held at a large finite ratio, so that sums stay defined.
    const double most = 1e6;
    const auto value = [&](double v) { return std::clamp(hard ? 1 - 2 * v : v, -most, most); };
    // f(j, e) for every position j of a block that feeds soft value e of an encoder step.
    const auto eachKept = [&](auto&& f) {
        for (std::size_t base = 0, j = 0; base < size; base += span)
            for (std::size_t k = 0; k < kept && j < s.B; ++k, ++j)
                if (base + s.target[k] < size) f(j, base + s.target[k]);
    };
    RVec out(n);
    std::vector<double> q(size);
    for (std::size_t c = 0; c < n / s.B; ++c) {
        const double* in = DecoderIn.data() + c * s.B;
        std::fill(q.begin(), q.end(), 0.0);
        eachKept([&](std::size_t j, std::size_t e) { q[e] += value(in[j]); });
        const std::vector<double> app = viterbi::codeBitRatios(s.code, q.data(), s.N);
        double* o = out.data() + c * s.B;
        for (std::size_t j = 0; j < s.B; ++j) o[j] = value(in[j]);
        eachKept([&](std::size_t j, std::size_t e) { o[j] = app[e]; });
    }
    return out;
}

}  // namespace wf
