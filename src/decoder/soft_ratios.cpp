#include "decoder/soft_ratios.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "core/cpu.hpp"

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
// value are always inlined, so no call ever uses the vector ABI that -Wpsabi warns about.
#pragma GCC diagnostic ignored "-Wpsabi"
using V = double __attribute__((vector_size(32)));
using I = std::int64_t __attribute__((vector_size(32)));

[[gnu::always_inline]] inline V splat(double x) {
    return V{x, x, x, x};
}

// exp(x) for x <= 0: x = n ln2 + r with |r| <= ln2/2 (ln2 in two parts, the first exact
// times n), exp(r) by its Taylor series to r^11 (truncation below 7e-15, far inside the ratios'
// tolerance), times 2^n formed in the exponent field. Below -708 the result is 0 (the reference
// gives subnormals, which change no log-sum-exp).
[[gnu::always_inline]] inline V expNonPositive(V x) {
    const V shifter = splat(6755399441055744.0);  // 1.5 * 2^52: rounds to a whole number
    const V floor = splat(-708.0);
    const V xc = x < floor ? floor : x;
    const V t = xc * 1.4426950408889634 + shifter;
    const V nd = t - shifter;
    const V r = (xc - nd * 6.93147180369123816490e-01) - nd * 1.90821492927058770002e-10;
    V p = splat(1.0 / 39916800.0);
    p = p * r + 1.0 / 3628800.0;
    p = p * r + 1.0 / 362880.0;
    p = p * r + 1.0 / 40320.0;
    p = p * r + 1.0 / 5040.0;
    p = p * r + 1.0 / 720.0;
    p = p * r + 1.0 / 120.0;
    p = p * r + 1.0 / 24.0;
    p = p * r + 1.0 / 6.0;
    p = p * r + 0.5;
    p = p * r + 1.0;
    p = p * r + 1.0;
    const I n = std::bit_cast<I>(t) - std::bit_cast<I>(shifter);
    const V scale = std::bit_cast<V>((n + 1023) << 52);
    return x < floor ? splat(0.0) : p * scale;
}

// log(q) for a positive normal q: k ln2 + log(m) with m in [sqrt(1/2), sqrt(2)), and
// log(m) = 2 atanh(s), s = (m - 1) / (m + 1), |s| < 0.172, by its series to s^17 (truncation
// below 4e-14 of log(m)).
[[gnu::always_inline]] inline V logPositive(V q) {
    const I bits = std::bit_cast<I>(q);
    I k = (bits >> 52) - 1023;
    V m = std::bit_cast<V>((bits & 0x000FFFFFFFFFFFFFLL) | 0x3FF0000000000000LL);
    const I high = m > 1.4142135623730951;
    m = high ? m * 0.5 : m;
    k -= high;  // a true mask is -1
    const V f = m - 1.0;
    const V s = f / (f + 2.0);
    const V z = s * s;
    V p = splat(1.0 / 17);
    p = p * z + 1.0 / 15;
    p = p * z + 1.0 / 13;
    p = p * z + 1.0 / 11;
    p = p * z + 1.0 / 9;
    p = p * z + 1.0 / 7;
    p = p * z + 1.0 / 5;
    p = p * z + 1.0 / 3;
    const V twoS = s + s;
    const V logm = twoS + twoS * (p * z);
    const V shifter = splat(6755399441055744.0);
    const V kd = std::bit_cast<V>(k + std::bit_cast<I>(shifter)) - shifter;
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

[[gnu::always_inline]] inline Side sideOf(const V* e, const unsigned char* index, unsigned count) {
    if (count == 2) {  // the other term alone (ties give exp(0) as well)
        const V a = e[index[0]], b = e[index[1]];
        const I second = b > a;
        const V best = second ? b : a, other = second ? a : b;
        return {best, expNonPositive(other - best)};
    }
    V best = splat(-kInf);
    for (unsigned t = 0; t < count; ++t) best = e[index[t]] > best ? e[index[t]] : best;
    V rest = splat(0.0);
    I taken = I{0, 0, 0, 0};
    for (unsigned t = 0; t < count; ++t) {
        const V ek = e[index[t]];
        const I first = (ek == best) & ~taken;
        const V term = expNonPositive(ek - best);
        rest += first ? splat(0.0) : term;
        taken |= first;
    }
    return {best, rest};
}

[[gnu::always_inline]] inline void pskRatiosWith(const PskInput& in, const PskLabels& a,
                                                 double* out) {
    const Sides sides = sidesOf(a);
    const std::size_t b = a.bits;
    double pr[kFastPoints], pi[kFastPoints];
    for (std::size_t k = 0; k < a.count; ++k)
        pr[k] = a.points[k].real(), pi[k] = a.points[k].imag();
    std::size_t row = 0;
    for (std::size_t i0 = 0; i0 < in.n; i0 += 4) {
        const std::size_t lanes = std::min<std::size_t>(4, in.n - i0);
        std::size_t rows[4] = {row, row, row, row};
        double yrs[4] = {0, 0, 0, 0}, yis[4] = {0, 0, 0, 0}, vars[4] = {1, 1, 1, 1};
        for (std::size_t l = 0; l < lanes; ++l) {
            rows[l] = row;
            const std::size_t i = i0 + l;
            const double xr = in.y[i].real(), xi = in.y[i].imag();
            const double fr = in.turn[row].real(), fi = in.turn[row].imag();
            yrs[l] = xr * fr - xi * fi;
            yis[l] = xr * fi + xi * fr;
            vars[l] = in.variance[in.perSymbol ? i : 0];
            if (++row == in.rows) row = 0;
        }
        V yr, yi, var;
        std::memcpy(&yr, yrs, sizeof yr);
        std::memcpy(&yi, yis, sizeof yi);
        std::memcpy(&var, vars, sizeof var);
        // Not finite: the rotated symbol, or a scaled distance (the reference's special cases).
        I special = ~((yr - yr == 0.0) & (yi - yi == 0.0));
        V e[kFastPoints];
        for (std::size_t k = 0; k < a.count; ++k) {
            const V dr = yr - pr[k], di = yi - pi[k];
            e[k] = -(dr * dr + di * di) / var;
            special |= ~(e[k] - e[k] == 0.0);
        }
        double ratio[kFastBits][4];
        for (std::size_t j = 0; j < b; ++j) {
            const Side zero = sideOf(e, sides.index[j][0], sides.size[j][0]);
            const Side one = sideOf(e, sides.index[j][1], sides.size[j][1]);
            // log1p(rest0) - log1p(rest1) as one logarithm of a ratio in [2^-kFastBits,
            // 2^kFastBits]: the sums 1 + rest round by at most half an ulp of 1 each.
            V r = (zero.best - one.best) + logPositive((1.0 + zero.rest) / (1.0 + one.rest));
            // Beyond the doubles: the largest finite magnitude, as the reference saturates.
            r = r > kMaxRatio ? splat(kMaxRatio) : r;
            r = r < -kMaxRatio ? splat(-kMaxRatio) : r;
            std::memcpy(ratio[j], &r, sizeof r);
        }
        for (std::size_t l = 0; l < lanes; ++l) {
            double* o = out + (i0 + l) * b;
            if (special[l]) {
                exactOne(in, i0 + l, rows[l], a, o);
                continue;
            }
            for (std::size_t j = 0; j < b; ++j) o[j] = ratio[j][l];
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
