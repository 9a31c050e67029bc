// The tail-biting Viterbi decoder: circular window, kernel choice and traceback.
#include "decoder/viterbi.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "decoder/viterbi_kernels.hpp"

#if WF_CPU_X86
#include <immintrin.h>
#endif

namespace wf::viterbi {

namespace {

// Wrapped steps per tap on each side of the block: enough for the metrics to forget their
// equal start and for the traceback to merge onto the best path of the punctured code.
constexpr std::size_t kWrapPerTap = 12;

// The AVX-512 kernel's 16-bit lanes and bit spreading, beyond the AVX-512F of the avx512 level.
bool avx512Extras() {
#if WF_CPU_X86
    static const bool has = __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("bmi2");
    return has;
#else
    return false;
#endif
}

#if WF_CPU_X86
#define WF_TABLES __attribute__((target("avx512f,avx512bw,avx512vbmi,bmi2")))

// The byte permutes and bit deposits of traceback64 and traceback256: the AVX-512 kernel's
// extras and VBMI.
bool tablesRun() {
    static const bool has = avx512Extras() && __builtin_cpu_supports("avx512vbmi");
    return has && static_cast<int>(cpu::active()) >= static_cast<int>(cpu::Isa::avx512);
}

// The map one step back of 64 states, from their row of decisions.
// table[idx[s]] for every s; the plain intrinsic's undefined pass-through upsets GCC's
// uninitialised-value warning, the zero-masking form under a full mask is the same instruction.
__attribute__((target("avx512f,avx512bw,avx512vbmi"), always_inline)) inline __m512i lookUp(
    __m512i idx, __m512i table) {
    return _mm512_maskz_permutexvar_epi8(_cvtu64_mask64(~0ull), idx, table);
}

__attribute__((target("avx512f,avx512bw"), always_inline)) inline __m512i back(
    const std::uint8_t* row, __m512i base, __m512i withTop) {
    std::uint64_t d;
    std::memcpy(&d, row, 8);
    return _mm512_mask_blend_epi8(_cvtu64_mask64(d), base, withTop);
}

// A block's eight inputs, byte i of `bits` the input of step lo + i, into out[step - first] for
// the steps inside first .. first + count - 1.
inline void writeBlockBits(std::uint64_t bits, std::size_t lo, std::size_t first, std::size_t count,
                           std::uint8_t* out) {
    constexpr std::size_t kBlock = 8;
    if (lo >= first && lo + kBlock <= first + count) {
        std::memcpy(out + (lo - first), &bits, kBlock);
        return;
    }
    for (std::size_t i = 0; i < kBlock; ++i)
        if (lo + i >= first && lo + i < first + count)
            out[lo + i - first] = static_cast<std::uint8_t>((bits >> (8 * i)) & 1u);
}

// The traceback of 64 states eight steps a turn, over the whole blocks of eight steps from the
// window's end down to `first`; it moves t and state to where it stops, for the step-by-step
// loops to finish. One step back is a map of the 64 states (state >> 1, the decision in bit 5),
// one byte per state: a vector. A first pass composes the eight maps of every block with byte
// permutes, blocks independent of each other; each block's composite, with the two lowest
// input bits of the block (bits 0 and 1 of the state two steps in) in its bits 6 and 7, takes
// the place of the block's eight rows of decisions, 64 bytes. The chain that remains is one
// byte load per eight steps, and the state before it with those two bits gives the eight inputs.
WF_TABLES void traceback64(std::uint8_t* dec, std::size_t& t, std::size_t& state, std::size_t first,
                           std::size_t count, std::uint8_t* out) {
    constexpr std::size_t kBlock = 8, kRow = 8;  // steps a block, bytes of decisions a step
    const std::size_t blocks = (t - first) / kBlock;
    alignas(64) std::uint8_t shifted[64];
    for (std::size_t s = 0; s < 64; ++s) shifted[s] = static_cast<std::uint8_t>(s >> 1);
    const __m512i base = _mm512_load_si512(shifted);
    const __m512i withTop = _mm512_or_si512(base, _mm512_set1_epi8(32));
    const __m512i one = _mm512_set1_epi8(1), two = _mm512_set1_epi8(2);
    const __m512i bit6 = _mm512_set1_epi8(64), bit7 = _mm512_set1_epi8(-128);
    // The chain follows the composition kLag blocks behind, the two in one loop: it waits on
    // loads, the composition on the vector units.
    constexpr std::size_t kLag = 8;
    std::size_t s = state;
    for (std::size_t b = 0; b < blocks + kLag; ++b) {
        if (b < blocks) {
            std::uint8_t* rows = dec + (t - kBlock * (b + 1)) * kRow;
            // c[s]: the state i steps back from state s at the block's end, as i goes down.
            __m512i c = back(rows + 7 * kRow, base, withTop);
            for (std::size_t i = 7; i-- > 2;) c = lookUp(c, back(rows + i * kRow, base, withTop));
            const __m512i twoIn = c;
            c = lookUp(c, back(rows + kRow, base, withTop));
            c = lookUp(c, back(rows, base, withTop));
            c = _mm512_mask_add_epi8(c, _mm512_test_epi8_mask(twoIn, one), c, bit6);
            c = _mm512_mask_add_epi8(c, _mm512_test_epi8_mask(twoIn, two), c, bit7);
            _mm512_storeu_si512(rows, c);
        }
        if (b < kLag) continue;
        const std::size_t lo = t - kBlock * (b - kLag + 1);
        const std::uint8_t next = dec[lo * kRow + s];
        // Bits 7 .. 0 of y are the inputs of steps lo .. lo + 7: byte i of the word is step lo + i.
        const std::uint64_t y = s | (next & 0xC0u);
        const std::uint64_t bits = __builtin_bswap64(_pdep_u64(y, 0x0101010101010101ull));
        writeBlockBits(bits, lo, first, count, out);
        s = next & 63u;
    }
    t -= kBlock * blocks;
    state = s;
}
// The same for 256 states, whose state of eight bits is a whole block's eight inputs: the
// block's composite alone replaces its eight rows of 32 bytes. A map is four vectors (states
// 64z .. 64z + 63, the decision in bit 7), and a look-up in it two two-source byte permutes
// (the states below 128 and above) picked by bit 7 of the index.
WF_TABLES void traceback256(std::uint8_t* dec, std::size_t& t, std::size_t& state,
                            std::size_t first, std::size_t count, std::uint8_t* out) {
    constexpr std::size_t kBlock = 8, kRow = 32;  // steps a block, bytes of decisions a step
    const std::size_t blocks = (t - first) / kBlock;
    alignas(64) std::uint8_t shifted[256];
    for (std::size_t s = 0; s < 256; ++s) shifted[s] = static_cast<std::uint8_t>(s >> 1);
    __m512i base[4], withTop[4];
    for (int z = 0; z < 4; ++z) {
        base[z] = _mm512_load_si512(shifted + 64 * z);
        withTop[z] = _mm512_or_si512(base[z], _mm512_set1_epi8(-128));
    }
    constexpr std::size_t kLag = 8;  // the chain's blocks behind the composition, as above
    std::size_t s = state;
    for (std::size_t b = 0; b < blocks + kLag; ++b) {
        if (b < blocks) {
            std::uint8_t* rows = dec + (t - kBlock * (b + 1)) * kRow;
            __m512i c[4], v[4];
            for (int z = 0; z < 4; ++z) c[z] = back(rows + 7 * kRow + 8 * z, base[z], withTop[z]);
            for (std::size_t i = 7; i-- > 0;) {
                for (int z = 0; z < 4; ++z)
                    v[z] = back(rows + i * kRow + 8 * z, base[z], withTop[z]);
                for (int z = 0; z < 4; ++z) {
                    const __m512i low = _mm512_permutex2var_epi8(v[0], c[z], v[1]);
                    const __m512i high = _mm512_permutex2var_epi8(v[2], c[z], v[3]);
                    c[z] = _mm512_mask_blend_epi8(_mm512_movepi8_mask(c[z]), low, high);
                }
            }
            for (int z = 0; z < 4; ++z) _mm512_storeu_si512(rows + 64 * z, c[z]);
        }
        if (b < kLag) continue;
        const std::size_t lo = t - kBlock * (b - kLag + 1);
        // Bits 7 .. 0 of the state are the inputs of steps lo .. lo + 7.
        const std::uint64_t bits = __builtin_bswap64(_pdep_u64(s, 0x0101010101010101ull));
        writeBlockBits(bits, lo, first, count, out);
        s = dec[lo * kRow + s];
    }
    t -= kBlock * blocks;
    state = s;
}
#endif

// Follows the decisions back from `state` after the last of `steps` steps and writes the input
// bits of window steps first .. first + count - 1 to out; the steps before `first` are not
// needed. The loop is one long dependency chain (state -> decision -> state), so it keeps
// memory loads off it: rows of 64 states are one word whatever the state; in wider rows the
// two words the next state can fall in are loaded ahead and one is picked by the decision.
template <int W>
void tracebackW(std::uint8_t* dec, std::size_t steps, std::size_t state, std::size_t first,
                std::size_t count, std::uint8_t* out) {
    constexpr std::size_t S = std::size_t{1} << (W - 1);
    constexpr std::size_t stride = S < 8 ? 1 : S / 8;
    const auto word = [dec](std::size_t t, std::size_t i) {
        std::uint64_t w;
        std::memcpy(&w, dec + t * stride + 8 * i, 8);
        return w;
    };
    std::size_t t = steps;
    if constexpr (S < 64) {
        for (; t > first; --t) {
            const std::size_t d = (dec[(t - 1) * stride + (state >> 3)] >> (state & 7)) & 1u;
            if (t - 1 < first + count) out[t - 1 - first] = static_cast<std::uint8_t>(state & 1);
            state = (state >> 1) | (d << (W - 2));
        }
    } else if constexpr (S == 64) {
#if WF_CPU_X86
        if (tablesRun()) traceback64(dec, t, state, first, count, out);
#endif
        // Two steps a turn. The first step's decision d1 only sets the state's top bit, so the
        // second step's decision is read for both values of d1 at once and picked by it: one
        // decision of the two waits on the other.
        for (; t > first + 1; t -= 2) {
            const std::uint64_t x = word(t - 2, 0) >> (state >> 1);
            const std::size_t d1 = (word(t - 1, 0) >> state) & 1u;
            const std::size_t d2 = (d1 ? x >> 32 : x) & 1u;
            if (t - 1 < first + count) out[t - 1 - first] = static_cast<std::uint8_t>(state & 1);
            if (t - 2 < first + count)
                out[t - 2 - first] = static_cast<std::uint8_t>((state >> 1) & 1);
            state = (state >> 2) | (d1 << (W - 3)) | (d2 << (W - 2));
        }
        for (; t > first; --t) {
            const std::size_t d = (word(t - 1, 0) >> state) & 1u;
            if (t - 1 < first + count) out[t - 1 - first] = static_cast<std::uint8_t>(state & 1);
            state = (state >> 1) | (d << (W - 2));
        }
    } else {
        constexpr std::size_t half = S / 128;  // words per row / 2
#if WF_CPU_X86
        if constexpr (S == 256)
            if (tablesRun()) traceback256(dec, t, state, first, count, out);
#endif
        std::uint64_t w = t > first ? word(t - 1, state >> 6) : 0;
        for (; t > first; --t) {
            const std::size_t d = (w >> (state & 63)) & 1u;
            if (t - 1 < first + count) out[t - 1 - first] = static_cast<std::uint8_t>(state & 1);
            if (t >= 2) {
                const std::uint64_t w0 = word(t - 2, state >> 7);
                const std::uint64_t w1 = word(t - 2, (state >> 7) + half);
                w = d ? w1 : w0;
            }
            state = (state >> 1) | (d << (W - 2));
        }
    }
}

// One step a turn from the byte of every decision: the reference of tracebackW.
void tracebackOneStep(const Code& code, const std::uint8_t* dec, std::size_t steps,
                      std::size_t state, std::size_t first, std::size_t count, std::uint8_t* out) {
    const std::size_t stride = decisionStride(code);
    for (std::size_t t = steps; t > first; --t) {
        const std::size_t d = (dec[(t - 1) * stride + (state >> 3)] >> (state & 7)) & 1u;
        if (t - 1 < first + count) out[t - 1 - first] = static_cast<std::uint8_t>(state & 1);
        state = (state >> 1) | (d << (code.W - 2));
    }
}

template <int... Ws>
void tracebackFor(int W, std::integer_sequence<int, Ws...>, std::uint8_t* dec, std::size_t steps,
                  std::size_t state, std::size_t first, std::size_t count, std::uint8_t* out) {
    ((W == Ws + 2 ? tracebackW<Ws + 2>(dec, steps, state, first, count, out) : void()), ...);
}

void traceback(const Code& code, std::uint8_t* dec, std::size_t steps, std::size_t state,
               std::size_t first, std::size_t count, std::uint8_t* out) {
    tracebackFor(code.W, std::make_integer_sequence<int, kMaxTaps - 1>{}, dec, steps, state, first,
                 count, out);
}

// Runs the chosen kernel from metrics (state order, updated in place) over `steps` steps.
void runKernel(Kernel kernel, const Code& code, const std::int16_t* q, std::size_t steps,
               std::uint8_t* dec, std::int16_t* metrics) {
    if (!kernelAvailable(kernel, code)) kernel = Kernel::Generic;
    switch (kernel) {
        case Kernel::Avx512:
            acsAvx512(code, q, steps, dec, metrics);
            return;
        case Kernel::Avx2:
            acsAvx2(code, q, steps, dec, metrics);
            return;
        case Kernel::Ssse3:
            acsSsse3(code, q, steps, dec, metrics);
            return;
        case Kernel::Generic:
            break;
    }
    acsGeneric(code, q, steps, dec, metrics);
}

}  // namespace

bool kernelAvailable(Kernel kernel, const Code& code) {
    if (kernel == Kernel::Generic) return true;
    if (!symmetricButterfly(code)) return false;
    if (!levelRuns(kernel)) return false;
    if (kernel == Kernel::Avx512) return code.W >= 7 && avx512Extras();
    if (kernel == Kernel::Avx2) return code.W >= 6;
    return code.W >= 5;
}

Kernel bestKernel(const Code& code) {
    if (kernelAvailable(Kernel::Avx512, code)) return Kernel::Avx512;
    if (kernelAvailable(Kernel::Avx2, code)) return Kernel::Avx2;
    if (kernelAvailable(Kernel::Ssse3, code)) return Kernel::Ssse3;
    return Kernel::Generic;
}

std::size_t wrapLength(const Code& code) {
    return kWrapPerTap * static_cast<std::size_t>(code.W);
}

std::vector<std::uint8_t> decodeTailBiting(const Code& code, const std::int16_t* q, std::size_t n,
                                           Kernel kernel) {
    std::vector<std::uint8_t> out(n);
    DecisionRoom room;
    decodeTailBitingInto(code, q, n, kernel, room, out.data());
    return out;
}

void decodeTailBitingInto(const Code& code, const std::int16_t* q, std::size_t n, Kernel kernel,
                          DecisionRoom& room, std::uint8_t* out) {
    if (n == 0) return;
    const std::size_t P = static_cast<std::size_t>(code.P);
    const std::size_t wrap = wrapLength(code);
    const std::size_t steps = n + 2 * wrap;

    const std::size_t stride = decisionStride(code);
    std::uint8_t* const dec = room.atLeast(steps * stride);
    std::vector<std::int16_t> metrics(numStates(code), 0);
    // The circular window: window step tau carries block step (tau - wrap) mod n. When the
    // block is longer than the wrap, that is three runs of q (its end, all of it, its start),
    // each continuing from the metrics of the one before; otherwise the window is copied out.
    if (n >= wrap) {
        runKernel(kernel, code, q + (n - wrap) * P, wrap, dec, metrics.data());
        runKernel(kernel, code, q, n, dec + wrap * stride, metrics.data());
        runKernel(kernel, code, q, wrap, dec + (wrap + n) * stride, metrics.data());
    } else {
        std::vector<std::int16_t> window(steps * P);
        for (std::size_t tau = 0, t = n - wrap % n; tau < steps; ++tau, ++t) {
            if (t >= n) t -= n;
            std::copy(q + t * P, q + (t + 1) * P,
                      window.begin() + static_cast<std::ptrdiff_t>(tau * P));
        }
        runKernel(kernel, code, window.data(), steps, dec, metrics.data());
    }

    const std::size_t best = static_cast<std::size_t>(
        std::max_element(metrics.begin(), metrics.end()) - metrics.begin());
    traceback(code, dec, steps, best, wrap, n, out);
}

Forward forwardRecursion(const Code& code, const std::int16_t* q, std::size_t steps,
                         Kernel kernel) {
    const std::size_t stride = decisionStride(code);
    Forward f;
    f.decisions.assign(steps * stride, 0);
    f.metrics.assign(numStates(code), 0);
    runKernel(kernel, code, q, steps, f.decisions.data(), f.metrics.data());
    return f;
}

std::vector<std::uint8_t> traceBack(const Code& code, const std::vector<std::uint8_t>& decisions,
                                    std::size_t steps, std::size_t state, std::size_t first,
                                    std::size_t count, bool reference) {
    std::vector<std::uint8_t> out(count);
    if (code.W < 2 || code.W > kMaxTaps || first > steps || count > steps - first ||
        state >= numStates(code) || decisions.size() / decisionStride(code) < steps)
        return out;
    if (reference)
        tracebackOneStep(code, decisions.data(), steps, state, first, count, out.data());
    else {
        std::vector<std::uint8_t> spent = decisions;  // the traceback may write over them
        traceback(code, spent.data(), steps, state, first, count, out.data());
    }
    return out;
}

}  // namespace wf::viterbi
