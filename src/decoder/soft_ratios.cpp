#include "decoder/soft_ratios.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "core/cpu.hpp"
#include "core/lanes.hpp"

namespace wf::detail {

namespace {

constexpr double kMaxRatio = std::numeric_limits<double>::max();
constexpr double kInf = std::numeric_limits<double>::infinity();

void saturate(double* out, std::size_t b) {
    for (std::size_t j = 0; j < b; ++j)
        if (std::isinf(out[j])) out[j] = std::copysign(kMaxRatio, out[j]);
}

// Symbol i of `in` turned by its row's factor, as the host multiplies.
cplx turned(const PskInput& in, std::size_t i, std::size_t row) {
    const cplx x = in.y[i], f = in.turn[row];
    return {x.real() * f.real() - x.imag() * f.imag(), x.real() * f.imag() + x.imag() * f.real()};
}

void exactOne(const PskInput& in, std::size_t i, std::size_t row, const PskLabels& a, double* out) {
    const cplx y = turned(in, i, row);
    if (!std::isfinite(y.real()) || !std::isfinite(y.imag())) return;  // ratios stay 0
    double d[kFastPoints];
    for (std::size_t k = 0; k < a.count; ++k) d[k] = std::norm(y - a.points[k]);
    symbolRatios(d, a.labels, a.count, in.variance[in.perSymbol ? i : 0], a.bits, out);
}

// Four lanes of doubles and their 64-bit integer masks and words. The helpers that pass them by
// value are always inlined, so no call ever uses the vector ABI that -Wpsabi warns about; the
// bits move by __builtin_bit_cast, not through std::bit_cast's function.
#pragma GCC diagnostic ignored "-Wpsabi"
using lanes::I;
using lanes::V;

using U = std::uint64_t __attribute__((vector_size(32)));

[[gnu::always_inline]] inline V splat(double x) {
    return V{x, x, x, x};
}

[[gnu::always_inline]] inline U mask(I comparison) {
    return __builtin_bit_cast(U, comparison);
}

using lanes::loadFour;

// exp(x) for x <= 0: x = n ln2 + r with |r| <= ln2/2 (ln2 in two parts, the first exact
// times n), exp(r) by its Taylor series to r^11 (truncation below 7e-15, far inside the ratios'
// tolerance), times 2^n formed in the exponent field. Below -708 the result is 0 (the reference
// gives subnormals, which change no log-sum-exp). The series is summed by Estrin's scheme: pairs
// of terms, then pairs of pairs by r^2, r^4 and r^8, a chain of four multiply-adds instead of
// Horner's twelve, so that the symbols' other work is not left waiting on it.
[[gnu::always_inline]] inline V expNonPositive(V x) {
    const V shifter = splat(6755399441055744.0);  // 1.5 * 2^52: rounds to a whole number
    const V floor = splat(-708.0);
    const V xc = x < floor ? floor : x;
    const V t = xc * 1.4426950408889634 + shifter;
    const V nd = t - shifter;
    const V r = (xc - nd * 6.93147180369123816490e-01) - nd * 1.90821492927058770002e-10;
    const V r2 = r * r, r4 = r2 * r2, r8 = r4 * r4;
    const V a01 = 1.0 + r;
    const V a23 = 0.5 + r * (1.0 / 6.0);
    const V a45 = 1.0 / 24.0 + r * (1.0 / 120.0);
    const V a67 = 1.0 / 720.0 + r * (1.0 / 5040.0);
    const V a89 = 1.0 / 40320.0 + r * (1.0 / 362880.0);
    const V a1011 = 1.0 / 3628800.0 + r * (1.0 / 39916800.0);
    const V b0 = a01 + r2 * a23, b1 = a45 + r2 * a67, b2 = a89 + r2 * a1011;
    const V p = (b0 + r4 * b1) + r8 * b2;
    const I n = __builtin_bit_cast(I, t) - __builtin_bit_cast(I, shifter);
    const V scale = __builtin_bit_cast(V, (n + 1023) << 52);
    return x < floor ? splat(0.0) : p * scale;
}

// log(q) for a positive normal q: k ln2 + log(m) with m in [sqrt(1/2), sqrt(2)), and
// log(m) = 2 atanh(s), s = (m - 1) / (m + 1), |s| < 0.172, by its series to s^17 (truncation
// below 4e-14 of log(m)), summed by Estrin's scheme in z = s^2.
[[gnu::always_inline]] inline V logPositive(V q) {
    const I bits = __builtin_bit_cast(I, q);
    I k = (bits >> 52) - 1023;
    V m = __builtin_bit_cast(V, (bits & 0x000FFFFFFFFFFFFFLL) | 0x3FF0000000000000LL);
    const I high = m > 1.4142135623730951;
    m = high ? m * 0.5 : m;
    k -= high;  // a true mask is -1
    const V f = m - 1.0;
    const V s = f / (f + 2.0);
    const V z = s * s, z2 = z * z, z4 = z2 * z2;
    const V a0 = 1.0 / 3 + z * (1.0 / 5), a1 = 1.0 / 7 + z * (1.0 / 9);
    const V a2 = 1.0 / 11 + z * (1.0 / 13), a3 = 1.0 / 15 + z * (1.0 / 17);
    const V p = (a0 + z2 * a1) + z4 * (a2 + z2 * a3);
    const V twoS = s + s;
    const V logm = twoS + twoS * (p * z);
    const V shifter = splat(6755399441055744.0);
    const V kd = __builtin_bit_cast(V, k + __builtin_bit_cast(I, shifter)) - shifter;
    return kd * 6.93147180369123816490e-01 + (logm + kd * 1.90821492927058770002e-10);
}

// Bit j (the most significant first) of the labels: for each value, the points that carry it.
struct Sides {
    unsigned char index[kFastBits][2][kFastPoints];
    unsigned char size[kFastBits][2];
};

Sides sidesOf(const PskLabels& a) {
    Sides s{};
    for (std::size_t j = 0; j < a.bits; ++j) {
        const unsigned bit = static_cast<unsigned>(a.bits - 1 - j);
        for (std::size_t k = 0; k < a.count; ++k) {
            const unsigned v = (a.labels[k] >> bit) & 1u;
            s.index[j][v][s.size[j][v]++] = static_cast<unsigned char>(k);
        }
    }
    return s;
}

// One side's log-sum-exp as best + log(1 + rest): best the largest term's exponent, rest the sum
// of the others' exp(e - best) in the reference's order (the first occurrence of the largest is
// exactly 1 and left out).
struct Side {
    V best, rest;
};

// A side of two points before its exponential: the larger exponent and the other's distance
// below it (<= 0).
struct Pair {
    V best, gap;
};

[[gnu::always_inline]] inline Pair pairOf(const V* e, const unsigned char* index) {
    const V a = e[index[0]], b = e[index[1]];
    const I second = b > a;
    const V best = second ? b : a, other = second ? a : b;
    return {best, other - best};
}

// Below this gap the other term, exp(gap) < 2^-54, leaves 1 + rest at exactly 1 (it is less than
// half an ulp of 1, with room for the exponential's own error): log(1 / 1) is 0 and the ratio is
// the difference of the best exponents, bit for bit what the whole computation gives.
constexpr double kNegligibleGap = -37.5;

[[gnu::always_inline]] inline Side sideOf(const V* e, const unsigned char* index, unsigned count) {
    if (count == 2) {  // the other term alone (ties give exp(0) as well)
        const Pair p = pairOf(e, index);
        return {p.best, expNonPositive(p.gap)};
    }
    V best = splat(-kInf);
    for (unsigned t = 0; t < count; ++t) best = e[index[t]] > best ? e[index[t]] : best;
    V rest = splat(0.0);
    U taken = U{0, 0, 0, 0};
    for (unsigned t = 0; t < count; ++t) {
        const V ek = e[index[t]];
        const U first = mask(ek == best) & ~taken;
        const V term = expNonPositive(ek - best);
        rest += first ? splat(0.0) : term;
        taken |= first;
    }
    return {best, rest};
}

// Beyond the doubles: the largest finite magnitude, as the reference saturates.
[[gnu::always_inline]] inline V saturated(V r) {
    r = r > kMaxRatio ? splat(kMaxRatio) : r;
    return r < -kMaxRatio ? splat(-kMaxRatio) : r;
}

// Four symbols, turned, with their variances: lanes 0 .. lanes - 1 are symbols first ..
// first + lanes - 1 (none past the end); the others hold 0 with variance 1.
struct Group {
    V yr, yi, var;
    std::size_t first, lanes, row;  // row: the scrambler row of the first lane
};

[[gnu::always_inline]] inline Group loadGroup(const PskInput& in, std::size_t first,
                                              std::size_t& row) {
    Group g;
    g.first = first;
    g.lanes = first < in.n ? std::min<std::size_t>(4, in.n - first) : 0;
    g.row = row;
    if (g.lanes == 4 && row + 4 <= in.rows) {
        // Four symbols of one row run: whole vectors, the same products as turned().
        V xr, xi, fr, fi;
        loadFour(in.y + first, xr, xi);
        loadFour(in.turn + row, fr, fi);
        g.yr = xr * fr - xi * fi;
        g.yi = xr * fi + xi * fr;
        row += 4;
        if (row == in.rows) row = 0;
    } else {
        double yrs[4] = {0, 0, 0, 0}, yis[4] = {0, 0, 0, 0};
        for (std::size_t l = 0; l < g.lanes; ++l) {
            const cplx y = turned(in, first + l, row);
            yrs[l] = y.real(), yis[l] = y.imag();
            if (++row == in.rows) row = 0;
        }
        std::memcpy(&g.yr, yrs, sizeof g.yr);
        std::memcpy(&g.yi, yis, sizeof g.yi);
    }
    if (!in.perSymbol) {
        g.var = splat(in.variance[0]);
    } else if (g.lanes == 4) {
        std::memcpy(&g.var, in.variance + first, sizeof g.var);
    } else {
        double vars[4] = {1, 1, 1, 1};
        for (std::size_t l = 0; l < g.lanes; ++l) vars[l] = in.variance[first + l];
        std::memcpy(&g.var, vars, sizeof g.var);
    }
    return g;
}

// Groups of four symbols taken together: each step is made for all of them before the next, so
// that one group's long chains (exponentials, divisions, logarithms) overlap with the others'.
constexpr std::size_t kGroups = 4;
static_assert(4 * kGroups == kFastRun);

[[gnu::always_inline]] inline bool allLanes(U m) {
    return (m[0] & m[1] & m[2] & m[3]) != 0;
}

[[gnu::always_inline]] inline void pskRatiosWith(const PskInput& in, const PskLabels& a,
                                                 double* out) {
    const Sides sides = sidesOf(a);
    const std::size_t b = a.bits;
    double pr[kFastPoints], pi[kFastPoints];
    for (std::size_t k = 0; k < a.count; ++k)
        pr[k] = a.points[k].real(), pi[k] = a.points[k].imag();
    std::size_t row = 0;
    for (std::size_t i0 = 0; i0 < in.n; i0 += 4 * kGroups) {
        Group g[kGroups];
        for (std::size_t q = 0; q < kGroups; ++q) g[q] = loadGroup(in, i0 + 4 * q, row);
        // Not finite: the rotated symbol, or a scaled distance (the reference's special cases).
        // Each comparison's mask becomes plain bits before they are combined (GCC combines
        // truth-value vectors lane by lane).
        U special[kGroups];
        V e[kGroups][kFastPoints];
        for (std::size_t q = 0; q < kGroups; ++q)
            special[q] = ~(mask(g[q].yr - g[q].yr == 0.0) & mask(g[q].yi - g[q].yi == 0.0));
        for (std::size_t k = 0; k < a.count; ++k)
            for (std::size_t q = 0; q < kGroups; ++q) {
                const V dr = g[q].yr - pr[k], di = g[q].yi - pi[k];
                e[q][k] = -(dr * dr + di * di) / g[q].var;
                special[q] |= ~mask(e[q][k] - e[q][k] == 0.0);
            }
        V ratio[kGroups][kFastBits];
        for (std::size_t j = 0; j < b; ++j) {
            if (sides.size[j][0] == 2 && sides.size[j][1] == 2) {
                // Two points a side (phase-shift keying of up to 4 points): when every lane's
                // other terms are negligible, the exponentials and the logarithm are skipped.
                Pair zero[kGroups], one[kGroups];
                bool negligible = true;
                for (std::size_t q = 0; q < kGroups; ++q) {
                    zero[q] = pairOf(e[q], sides.index[j][0]);
                    one[q] = pairOf(e[q], sides.index[j][1]);
                    negligible &= allLanes(mask(zero[q].gap < kNegligibleGap) &
                                           mask(one[q].gap < kNegligibleGap));
                }
                if (negligible) {
                    for (std::size_t q = 0; q < kGroups; ++q)
                        ratio[q][j] = saturated((zero[q].best - one[q].best) + 0.0);
                    continue;
                }
                V rest0[kGroups], rest1[kGroups];
                for (std::size_t q = 0; q < kGroups; ++q) {
                    rest0[q] = expNonPositive(zero[q].gap);
                    rest1[q] = expNonPositive(one[q].gap);
                }
                for (std::size_t q = 0; q < kGroups; ++q)
                    ratio[q][j] = saturated((zero[q].best - one[q].best) +
                                            logPositive((1.0 + rest0[q]) / (1.0 + rest1[q])));
            } else {
                Side zero[kGroups], one[kGroups];
                for (std::size_t q = 0; q < kGroups; ++q) {
                    zero[q] = sideOf(e[q], sides.index[j][0], sides.size[j][0]);
                    one[q] = sideOf(e[q], sides.index[j][1], sides.size[j][1]);
                }
                // log1p(rest0) - log1p(rest1) as one logarithm of a ratio in [2^-kFastBits,
                // 2^kFastBits]: the sums 1 + rest round by at most half an ulp of 1 each.
                for (std::size_t q = 0; q < kGroups; ++q)
                    ratio[q][j] =
                        saturated((zero[q].best - one[q].best) +
                                  logPositive((1.0 + zero[q].rest) / (1.0 + one[q].rest)));
            }
        }
        for (std::size_t q = 0; q < kGroups; ++q) {
            const Group& G = g[q];
            if (G.lanes == 0) break;  // past the end: so are the groups after it
            double* o = out + G.first * b;
            const U sp = special[q];
            if (G.lanes == 4 && b == 2 && !(sp[0] | sp[1] | sp[2] | sp[3])) {
                // Two bits a symbol: the two ratio vectors interleaved, symbol after symbol.
                const V lo = __builtin_shufflevector(ratio[q][0], ratio[q][1], 0, 4, 1, 5);
                const V hi = __builtin_shufflevector(ratio[q][0], ratio[q][1], 2, 6, 3, 7);
                std::memcpy(o, &lo, sizeof lo);
                std::memcpy(o + 4, &hi, sizeof hi);
                continue;
            }
            for (std::size_t l = 0; l < G.lanes; ++l) {
                if (sp[l]) {
                    exactOne(in, G.first + l, (G.row + l) % in.rows, a, o + l * b);
                    continue;
                }
                for (std::size_t j = 0; j < b; ++j) o[l * b + j] = ratio[q][j][l];
            }
        }
    }
}

void pskRatiosGeneric(const PskInput& in, const PskLabels& a, double* out) {
    pskRatiosWith(in, a, out);
}

#if WF_CPU_X86
// AVX2 without FMA: the same roundings as the generic variant, so every variant gives the same
// bits.
__attribute__((target("avx2"))) void pskRatiosAvx2(const PskInput& in, const PskLabels& a,
                                                   double* out) {
    pskRatiosWith(in, a, out);
}
#endif

constexpr cpu::Variant<void (*)(const PskInput&, const PskLabels&, double*)> kPskVariants[] = {
    {cpu::Isa::generic, pskRatiosGeneric},
#if WF_CPU_X86
    {cpu::Isa::avx2, pskRatiosAvx2},
#endif
};

}  // namespace

void symbolRatios(const double* d, const unsigned* labels, std::size_t count, double variance,
                  std::size_t b, double* out) {
    for (std::size_t j = 0; j < b; ++j) {
        const unsigned bit = static_cast<unsigned>(b - 1 - j);  // out[0] is the MSB
        double best[2] = {-kInf, -kInf};
        double nearest[2] = {kInf, kInf};
        std::size_t at[2] = {count, count};  // the point that gives best[v]
        for (std::size_t k = 0; k < count; ++k) {
            const unsigned v = (labels[k] >> bit) & 1u;
            const double e = -d[k] / variance;
            if (e > best[v]) best[v] = e, at[v] = k;
            nearest[v] = std::min(nearest[v], d[k]);
        }
        if (best[0] == -kInf && best[1] == -kInf) {
            out[j] = nearest[0] == nearest[1] ? 0 : (nearest[1] - nearest[0]) / variance;
            continue;
        }
        // best + log(1 + the other terms): the largest term is exactly 1 and needs no exp.
        double rest[2] = {0, 0};
        for (std::size_t k = 0; k < count; ++k) {
            const unsigned v = (labels[k] >> bit) & 1u;
            if (best[v] != -kInf && k != at[v]) rest[v] += std::exp(-d[k] / variance - best[v]);
        }
        const double lse0 = best[0] == -kInf ? -kInf : best[0] + std::log1p(rest[0]);
        const double lse1 = best[1] == -kInf ? -kInf : best[1] + std::log1p(rest[1]);
        out[j] = lse0 - lse1;
    }
    // A ratio beyond the doubles (a variance so small that one side's every term underflows,
    // or the scaled distances overflow) saturates at the largest finite magnitude.
    saturate(out, b);
}

void pskRatiosExact(const PskInput& in, const PskLabels& a, double* out) {
    std::size_t row = 0;
    for (std::size_t i = 0; i < in.n; ++i) {
        exactOne(in, i, row, a, out + i * a.bits);
        if (++row == in.rows) row = 0;
    }
}

void pskRatiosFast(const PskInput& in, const PskLabels& a, double* out) {
    cpu::select(kPskVariants)(in, a, out);
}

}  // namespace wf::detail
