// The tail-biting Viterbi decoder: circular window, kernel choice and traceback.
#include "decoder/viterbi.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "decoder/viterbi_kernels.hpp"

namespace wf::viterbi {

namespace {

// Wrapped steps per tap on each side of the block: enough for the metrics to forget their
// equal start and for the traceback to merge onto the best path of the punctured code.
constexpr std::size_t kWrapPerTap = 12;

// Follows the decisions back from `state` after the last of `steps` steps and writes the input
// bits of window steps first .. first + count - 1 to out; the steps before `first` are not
// needed. The loop is one long dependency chain (state -> decision -> state), so it keeps
// memory loads off it: rows of 64 states are one word whatever the state; in wider rows the
// two words the next state can fall in are loaded ahead and one is picked by the decision.
template <int W>
void tracebackW(const std::uint8_t* dec, std::size_t steps, std::size_t state, std::size_t first,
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
        std::uint64_t w = word(t - 1, state >> 6);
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
void tracebackFor(int W, std::integer_sequence<int, Ws...>, const std::uint8_t* dec,
                  std::size_t steps, std::size_t state, std::size_t first, std::size_t count,
                  std::uint8_t* out) {
    ((W == Ws + 2 ? tracebackW<Ws + 2>(dec, steps, state, first, count, out) : void()), ...);
}

void traceback(const Code& code, const std::uint8_t* dec, std::size_t steps, std::size_t state,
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

// The AVX-512 kernel's 16-bit lanes and bit spreading, beyond the AVX-512F of the avx512 level.
bool avx512Extras() {
#if WF_CPU_X86
    static const bool has = __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("bmi2");
    return has;
#else
    return false;
#endif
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
    else
        traceback(code, decisions.data(), steps, state, first, count, out.data());
    return out;
}

}  // namespace wf::viterbi
