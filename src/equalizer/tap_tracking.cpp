#include "equalizer/tap_tracking.hpp"

#include <algorithm>
#include <cmath>

#include "core/cpu.hpp"

#if WF_CPU_X86
#include <immintrin.h>
#endif

#include "equalizer/block_channel.hpp"

namespace wf::eq {

namespace {

// Solves A x = b in place by the band Cholesky factorisation A = R^H R (R upper); a pivot that
// is not clearly positive (rounding on a singular system) leaves its unknown at 0.
void solveBand(TrackBand& A, CVec& b, RVec& pivot) {
    const std::size_t m = A.m, w = A.w;
    pivot.assign(m, 0.0);
    for (std::size_t i = 0; i < m; ++i) {
        const double d = A.at(i, i).real();
        pivot[i] = d > 1e-300 ? std::sqrt(d) : 0.0;
        const double inv = pivot[i] > 0 ? 1.0 / pivot[i] : 0.0;
        const std::size_t last = std::min(m - 1, i + w);
        for (std::size_t j = i + 1; j <= last; ++j) A.at(i, j) *= inv;
        for (std::size_t k = i + 1; k <= last; ++k) {
            const cplx rik = std::conj(A.at(i, k));
            for (std::size_t j = k; j <= last; ++j) A.at(k, j) -= rik * A.at(i, j);
        }
    }
    // R^H z = b, then R x = z.
    for (std::size_t i = 0; i < m; ++i) {
        b[i] = pivot[i] > 0 ? b[i] / pivot[i] : cplx{};
        const std::size_t last = std::min(m - 1, i + w);
        for (std::size_t j = i + 1; j <= last; ++j) b[j] -= std::conj(A.at(i, j)) * b[i];
    }
    for (std::size_t i = m; i-- > 0;) {
        const std::size_t last = std::min(m - 1, i + w);
        cplx s = b[i];
        for (std::size_t j = i + 1; j <= last; ++j) s -= A.at(i, j) * b[j];
        b[i] = pivot[i] > 0 ? s / pivot[i] : cplx{};
    }
}

// One knot interval's symbols: each tap's symbols and variances by position (x[t][i], v[t][i]),
// the equations to leave out, the received block, the positions from .. end - 1 with hat
// weights, and the equations' weight.
struct Interval {
    const cplx* const* x;
    const double* const* v;
    const char* skip;  // (pairIntervalSums reads the variances' signs in its place)
    const cplx* y;
    const double* hat;  // the later knot's weight at every position of the block
    // Where given, the weights' products at every position as the vector form takes them
    // (TrackWork::weights).
    const double* weights;
    std::size_t n, from, end;
    double w;
};

// The interval's sums of b0^2, b0 b1 and b1^2 times x* x^T (S0, S1, S2, T x T; S0 and S2 on and
// above the diagonal) and of b0 x* y, b1 x* y (r0, r1). x_p* x_q for q < p is the conjugate of
// x_q* x_p, to the last bit. With T fixed at compile time the sums stay in registers; both
// forms add in the same order.
__attribute__((always_inline)) inline void intervalBody(const Interval& a, std::size_t T, cplx* S0,
                                                        cplx* S1, cplx* S2, cplx* r0, cplx* r1) {
    std::fill(S0, S0 + T * T, cplx{});
    std::fill(S1, S1 + T * T, cplx{});
    std::fill(S2, S2 + T * T, cplx{});
    std::fill(r0, r0 + T, cplx{});
    std::fill(r1, r1 + T, cplx{});
    for (std::size_t i = a.from; i < a.end; ++i) {
        if (a.skip[i]) continue;
        const double s1 = a.hat[i], s0 = 1 - s1;
        const double w00 = s0 * s0 * a.w, w01 = s0 * s1 * a.w, w11 = s1 * s1 * a.w;
        const double yr = a.y[i].real(), yi = a.y[i].imag();
        for (std::size_t p = 0; p < T; ++p) {
            const double ar = a.x[p][i].real(), ai = -a.x[p][i].imag();
            const cplx ry{ar * yr - ai * yi, ar * yi + ai * yr};
            r0[p] += (s0 * a.w) * ry;
            r1[p] += (s1 * a.w) * ry;
            for (std::size_t q = p; q < T; ++q) {
                const double xr = a.x[q][i].real(), xi = a.x[q][i].imag();
                const cplx o{ar * xr - ai * xi, ar * xi + ai * xr};
                S0[p * T + q] += w00 * o;
                S2[p * T + q] += w11 * o;
                S1[p * T + q] += w01 * o;
                if (q > p) S1[q * T + p] += w01 * std::conj(o);
            }
            // The symbols' own variance adds to the diagonal of each tap's knot pair.
            const double vp = a.v[p][i];
            S0[p * T + p] += w00 * vp;
            S1[p * T + p] += w01 * vp;
            S2[p * T + p] += w11 * vp;
        }
    }
}

void intervalSums(const Interval& a, std::size_t T, cplx* S0, cplx* S1, cplx* S2, cplx* r0,
                  cplx* r1) {
    intervalBody(a, T, S0, S1, S2, r0, r1);
}

template <std::size_t T>
void fixedIntervalSums(const Interval& a, cplx* S0, cplx* S1, cplx* S2, cplx* r0, cplx* r1) {
    if constexpr (T == 0) {
        (void)a, (void)S0, (void)S1, (void)S2, (void)r0, (void)r1;
    } else {
        cplx s0[T * T], s1[T * T], s2[T * T], q0[T], q1[T];
        intervalBody(a, T, s0, s1, s2, q0, q1);
        std::copy_n(s0, T * T, S0);
        std::copy_n(s1, T * T, S1);
        std::copy_n(s2, T * T, S2);
        std::copy_n(q0, T, r0);
        std::copy_n(q1, T, r1);
    }
}

#if WF_CPU_X86
// fixedIntervalSums with the sums in vector registers: (S0, S2) of a pair p <= q side by side,
// (S1 at p q, S1 at q p) side by side, (r0, r1) of a tap; each part gets the products and sums
// intervalBody forms, in its order (no FMA), so the results are its own to the bit. A product
// conj(x_p) x_q is formed on (re, im, re, im) lanes as re(x_p) (xr, xi) -/+ (-im(x_p)) (xi, xr)
// (addsub: the same two roundings as the scalar form), from x_q broadcast, with no shuffle of
// scalars into lanes. A diagonal entry's parts that intervalBody leaves alone get +0, which
// leaves a sum (never -0: every one starts at +0 and rounds to nearest) as it is.
template <std::size_t T>
__attribute__((target("avx2"))) void vectorIntervalSums(const Interval& a, cplx* S0, cplx* S1,
                                                        cplx* S2, cplx* r0, cplx* r1) {
    if constexpr (T == 0) {
        (void)a, (void)S0, (void)S1, (void)S2, (void)r0, (void)r1;
    } else {
        __m256d s02[T * T], s1[T * T], r[T];
        for (std::size_t e = 0; e < T * T; ++e) s02[e] = s1[e] = _mm256_setzero_pd();
        for (std::size_t p = 0; p < T; ++p) r[p] = _mm256_setzero_pd();
        const __m256d lastSign = _mm256_setr_pd(0.0, 0.0, 0.0, -0.0);
        const __m256d evens = _mm256_castsi256_pd(_mm256_setr_epi64x(-1, 0, -1, 0));
        const __m256d first = _mm256_castsi256_pd(_mm256_setr_epi64x(-1, 0, 0, 0));
        const double* y = reinterpret_cast<const double*>(a.y);
        const double* x[T];
        for (std::size_t q = 0; q < T; ++q) x[q] = reinterpret_cast<const double*>(a.x[q]);
        for (std::size_t i = a.from; i < a.end; ++i) {
            if (a.skip[i]) continue;
            // The weights' products, formed once a block as the scalar form forms them.
            const double* wi = a.weights + i;
            const __m256d w0022 =
                _mm256_blend_pd(_mm256_broadcast_sd(wi), _mm256_broadcast_sd(wi + a.n), 0b1100);
            const __m256d wr = _mm256_blend_pd(_mm256_broadcast_sd(wi + 2 * a.n),
                                               _mm256_broadcast_sd(wi + 3 * a.n), 0b1100);
            const __m256d w11s = _mm256_broadcast_sd(wi + 4 * a.n);
            const __m256d Y = _mm256_broadcast_pd(reinterpret_cast<const __m128d*>(y + 2 * i));
            const __m256d Ys = _mm256_permute_pd(Y, 0b0101);
            __m256d X[T], Xs[T];
            for (std::size_t q = 0; q < T; ++q) {
                X[q] = _mm256_broadcast_pd(reinterpret_cast<const __m128d*>(x[q] + 2 * i));
                Xs[q] = _mm256_permute_pd(X[q], 0b0101);
            }
            for (std::size_t p = 0; p < T; ++p) {
                const __m256d ar = _mm256_set1_pd(x[p][2 * i]);
                const __m256d ai = _mm256_set1_pd(-x[p][2 * i + 1]);
                const __m256d ry = _mm256_addsub_pd(_mm256_mul_pd(ar, Y), _mm256_mul_pd(ai, Ys));
                r[p] = _mm256_add_pd(r[p], _mm256_mul_pd(wr, ry));
                for (std::size_t q = p; q < T; ++q) {
                    const __m256d o =
                        _mm256_addsub_pd(_mm256_mul_pd(ar, X[q]), _mm256_mul_pd(ai, Xs[q]));
                    s02[p * T + q] = _mm256_add_pd(s02[p * T + q], _mm256_mul_pd(w0022, o));
                    // w01 o, and w01 conj(o) for the entry at q p.
                    s1[p * T + q] = _mm256_add_pd(s1[p * T + q],
                                                  _mm256_mul_pd(w11s, _mm256_xor_pd(o, lastSign)));
                }
                const __m256d vp = _mm256_set1_pd(a.v[p][i]);
                s02[p * T + p] =
                    _mm256_add_pd(s02[p * T + p], _mm256_and_pd(_mm256_mul_pd(w0022, vp), evens));
                s1[p * T + p] =
                    _mm256_add_pd(s1[p * T + p], _mm256_and_pd(_mm256_mul_pd(w11s, vp), first));
            }
        }
        alignas(32) double out[4];
        for (std::size_t p = 0; p < T; ++p) {
            _mm256_store_pd(out, r[p]);
            r0[p] = {out[0], out[1]};
            r1[p] = {out[2], out[3]};
            for (std::size_t q = 0; q < T; ++q) {
                if (q < p) {
                    S0[p * T + q] = S2[p * T + q] = cplx{};  // below the diagonal: none
                    continue;
                }
                _mm256_store_pd(out, s02[p * T + q]);
                S0[p * T + q] = {out[0], out[1]};
                S2[p * T + q] = {out[2], out[3]};
                _mm256_store_pd(out, s1[p * T + q]);
                S1[p * T + q] = {out[0], out[1]};
                if (q > p) S1[q * T + p] = {out[2], out[3]};
            }
        }
    }
}

// vectorIntervalSums for two taps with no lane left idle: (conj(x0) x1, conj(x0) y) formed in
// one register and weighed by (w00, w00, s0 w, s0 w) and (w11, w11, s1 w, s1 w) at once, the
// diagonal's real parts four side by side, with the same products and sums in each lane (no
// FMA) as intervalBody forms them. |x|^2 is xr xr + xi xi rounded once, as the general form's
// xr xr - (-xi) xi; the imaginary parts of the diagonal are xr xi - xi xr, +0 for finite
// symbols, and stay +0 through the sums, so they are written as +0; S1 at (1, 0) sums
// w01 conj(o), whose imaginary part is 0 - (S1 at (0, 1))'s, to the bit (a sum that starts at
// +0 is never -0).
__attribute__((target("avx2"))) void pairIntervalSums(const Interval& a, cplx* S0, cplx* S1,
                                                      cplx* S2, cplx* r0, cplx* r1) {
    __m256d m02 = _mm256_setzero_pd(), m02r = _mm256_setzero_pd(), r11 = _mm256_setzero_pd();
    __m256d d02 = _mm256_setzero_pd(), d1 = _mm256_setzero_pd();
    __m128d m1 = _mm_setzero_pd();
    const double* y = reinterpret_cast<const double*>(a.y);
    const double* x0 = reinterpret_cast<const double*>(a.x[0]);
    const double* x1 = reinterpret_cast<const double*>(a.x[1]);
    const double *v0 = a.v[0], *v1 = a.v[1];
    const std::size_t n = a.n, end = a.end;
    const double* weights = a.weights;
    // -u as u with its sign flipped, the broadcast from memory rather than from a register.
    const __m256d sign = _mm256_set1_pd(-0.0);
    for (std::size_t i = a.from; i < end; ++i) {
        if (v0[i] < 0 || v1[i] < 0) continue;  // the equations left out, read here
        const double* wi = weights + i;
        const __m256d w00 = _mm256_broadcast_sd(wi), w11 = _mm256_broadcast_sd(wi + n);
        const __m256d s0w = _mm256_broadcast_sd(wi + 2 * n);
        const __m256d s1w = _mm256_broadcast_sd(wi + 3 * n);
        const __m256d w01 = _mm256_broadcast_sd(wi + 4 * n);
        const __m128d X0 = _mm_loadu_pd(x0 + 2 * i), X1 = _mm_loadu_pd(x1 + 2 * i);
        const __m128d Yi = _mm_loadu_pd(y + 2 * i);
        // (conj(x0) x1, conj(x0) y) and conj(x1) y twice.
        const __m256d Q = _mm256_insertf128_pd(_mm256_castpd128_pd256(X1), Yi, 1);
        const __m256d ar0 = _mm256_broadcast_sd(x0 + 2 * i);
        const __m256d ai0 = _mm256_xor_pd(_mm256_broadcast_sd(x0 + 2 * i + 1), sign);
        const __m256d P = _mm256_addsub_pd(_mm256_mul_pd(ar0, Q),
                                           _mm256_mul_pd(ai0, _mm256_permute_pd(Q, 0b0101)));
        const __m256d Y = _mm256_insertf128_pd(_mm256_castpd128_pd256(Yi), Yi, 1);
        const __m256d ar1 = _mm256_broadcast_sd(x1 + 2 * i);
        const __m256d ai1 = _mm256_xor_pd(_mm256_broadcast_sd(x1 + 2 * i + 1), sign);
        const __m256d R = _mm256_addsub_pd(_mm256_mul_pd(ar1, Y),
                                           _mm256_mul_pd(ai1, _mm256_permute_pd(Y, 0b0101)));
        m02 = _mm256_add_pd(m02, _mm256_mul_pd(_mm256_blend_pd(w00, s0w, 0b1100), P));
        m02r = _mm256_add_pd(m02r, _mm256_mul_pd(_mm256_blend_pd(w11, s1w, 0b1100), P));
        m1 = _mm_add_pd(m1, _mm_mul_pd(_mm256_castpd256_pd128(w01), _mm256_castpd256_pd128(P)));
        r11 = _mm256_add_pd(r11, _mm256_mul_pd(_mm256_blend_pd(s0w, s1w, 0b1100), R));
        // (|x0|^2, |x0|^2, |x1|^2, |x1|^2), then the variances likewise.
        const __m256d X = _mm256_insertf128_pd(_mm256_castpd128_pd256(X0), X1, 1);
        const __m256d N = _mm256_hadd_pd(_mm256_mul_pd(X, X), _mm256_mul_pd(X, X));
        const __m256d V =
            _mm256_blend_pd(_mm256_broadcast_sd(v0 + i), _mm256_broadcast_sd(v1 + i), 0b1100);
        const __m256d w0101 = _mm256_blend_pd(w00, w11, 0b1010);
        d02 = _mm256_add_pd(d02, _mm256_mul_pd(w0101, N));
        d1 = _mm256_add_pd(d1, _mm256_mul_pd(w01, N));
        d02 = _mm256_add_pd(d02, _mm256_mul_pd(w0101, V));
        d1 = _mm256_add_pd(d1, _mm256_mul_pd(w01, V));
    }
    alignas(32) double o[4], q[4], r[4], d[4], e[4], f[2];
    _mm256_store_pd(o, m02);
    _mm256_store_pd(q, m02r);
    _mm256_store_pd(r, r11);
    _mm256_store_pd(d, d02);
    _mm256_store_pd(e, d1);
    _mm_store_pd(f, m1);
    S0[0] = {d[0], 0.0};
    S0[1] = {o[0], o[1]};
    S0[2] = cplx{};
    S0[3] = {d[2], 0.0};
    S2[0] = {d[1], 0.0};
    S2[1] = {q[0], q[1]};
    S2[2] = cplx{};
    S2[3] = {d[3], 0.0};
    S1[0] = {e[0], 0.0};
    S1[1] = {f[0], f[1]};
    S1[2] = {f[0], 0.0 - f[1]};
    S1[3] = {e[2], 0.0};
    r0[0] = {o[2], o[3]};
    r1[0] = {q[2], q[3]};
    r0[1] = {r[0], r[1]};
    r1[1] = {r[2], r[3]};
}
#endif

// skip[i] = whether any of the T taps' variances v[t][i] is negative, i < n.
void markSkipsGeneric(const double* const* v, std::size_t T, std::size_t n, char* skip) {
    for (std::size_t i = 0; i < n; ++i) {
        bool out = false;
        for (std::size_t t = 0; t < T; ++t) out = out || v[t][i] < 0;
        skip[i] = out;
    }
}

#if WF_CPU_X86
// The same four positions at a time: v < 0 as an ordered compare (false for NaN and -0, as
// the scalar one), the lanes' signs gathered into a byte each.
__attribute__((target("avx2"))) void markSkipsAvx2(const double* const* v, std::size_t T,
                                                   std::size_t n, char* skip) {
    const __m256d zero = _mm256_setzero_pd();
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        unsigned m = 0;
        for (std::size_t t = 0; t < T; ++t)
            m |= static_cast<unsigned>(
                _mm256_movemask_pd(_mm256_cmp_pd(_mm256_loadu_pd(v[t] + i), zero, _CMP_LT_OQ)));
        for (std::size_t l = 0; l < 4; ++l) skip[i + l] = static_cast<char>((m >> l) & 1);
    }
    for (; i < n; ++i) {
        bool out = false;
        for (std::size_t t = 0; t < T; ++t) out = out || v[t][i] < 0;
        skip[i] = out;
    }
}
#endif

using SkipsFn = void (*)(const double* const*, std::size_t, std::size_t, char*);
constexpr cpu::Variant<SkipsFn> kSkipsVariants[] = {
    {cpu::Isa::generic, markSkipsGeneric},
#if WF_CPU_X86
    {cpu::Isa::avx2, markSkipsAvx2},
#endif
};

// Up to this many tracked taps the interval sums have a form of their own.
constexpr std::size_t kFixedTaps = 6;
using IntervalFn = void (*)(const Interval&, cplx*, cplx*, cplx*, cplx*, cplx*);
constexpr IntervalFn kIntervalSumsGeneric[kFixedTaps + 1] = {
    fixedIntervalSums<0>, fixedIntervalSums<1>, fixedIntervalSums<2>, fixedIntervalSums<3>,
    fixedIntervalSums<4>, fixedIntervalSums<5>, fixedIntervalSums<6>};
#if WF_CPU_X86
constexpr IntervalFn kIntervalSumsAvx2[kFixedTaps + 1] = {
    vectorIntervalSums<0>, vectorIntervalSums<1>, pairIntervalSums,     vectorIntervalSums<3>,
    vectorIntervalSums<4>, vectorIntervalSums<5>, vectorIntervalSums<6>};
#endif
constexpr cpu::Variant<const IntervalFn*> kIntervalVariants[] = {
    {cpu::Isa::generic, kIntervalSumsGeneric},
#if WF_CPU_X86
    {cpu::Isa::avx2, kIntervalSumsAvx2},
#endif
};

// The taps' part subtracted tap after tap, one run at a time.
void subtractTapsGeneric(const cplx* y, const SymbolTaps& ch, const std::size_t* which,
                         std::size_t count, const cplx* x, cplx* rest) {
    const std::size_t n = ch.n;
    std::copy(y, y + n, rest);
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t t = which[k], s = ch.shifts[t];
        const cplx* g = ch.gains + t * n;
        subtractRun(g, x + (n - s), s, rest);
        subtractRun(g + s, x, n - s, rest + s);
    }
}

#if WF_CPU_X86
}  // namespace

// The same with every tap's product taken off a position before the next position, the value
// held in a register: the block is cut where some tap's run wraps, and within a piece each tap
// reads x at a fixed offset. The product is subtractRun's, g_r x_r - g_i x_i and g_r x_i + g_i x_r
// rounded apart (no FMA), by addsub on (re, im) lanes.
// Over positions from .. to - 1 alone (the pieces cut there too); false, with nothing
// written, for more taps than it holds.
__attribute__((target("avx2"))) bool subtractTapsRangeAvx2(const cplx* y, const SymbolTaps& ch,
                                                           const std::size_t* which,
                                                           std::size_t count, const cplx* x,
                                                           std::size_t from, std::size_t to,
                                                           cplx* rest) {
    const std::size_t n = ch.n;
    constexpr std::size_t kMaxFused = 64;
    if (count > kMaxFused) return false;
    std::size_t shift[kMaxFused], cuts[kMaxFused + 2];
    for (std::size_t k = 0; k < count; ++k) cuts[k] = shift[k] = ch.shifts[which[k]] % n;
    cuts[count] = 0;
    cuts[count + 1] = n;
    std::sort(cuts, cuts + count + 2);
    const double* xs[kMaxFused];
    const double* gs[kMaxFused];
    const double* in = reinterpret_cast<const double*>(y);
    double* out = reinterpret_cast<double*>(rest);
    for (std::size_t c = 0; c + 1 < count + 2; ++c) {
        const std::size_t i0 = std::max(cuts[c], from), i1 = std::min(cuts[c + 1], to);
        if (i0 >= i1) continue;
        for (std::size_t k = 0; k < count; ++k) {
            const std::size_t at = i0 >= shift[k] ? i0 - shift[k] : i0 + n - shift[k];
            xs[k] = reinterpret_cast<const double*>(x + at);
            gs[k] = reinterpret_cast<const double*>(ch.gains + which[k] * n + i0);
        }
        const double* yi = in + 2 * i0;
        double* ri = out + 2 * i0;
        const std::size_t len = i1 - i0;
        std::size_t i = 0;
        for (; i + 2 <= len; i += 2) {
            __m256d acc = _mm256_loadu_pd(yi + 2 * i);
            for (std::size_t k = 0; k < count; ++k) {
                const __m256d g = _mm256_loadu_pd(gs[k] + 2 * i),
                              v = _mm256_loadu_pd(xs[k] + 2 * i);
                const __m256d p = _mm256_addsub_pd(
                    _mm256_mul_pd(_mm256_movedup_pd(g), v),
                    _mm256_mul_pd(_mm256_permute_pd(g, 0xF), _mm256_permute_pd(v, 0x5)));
                acc = _mm256_sub_pd(acc, p);
            }
            _mm256_storeu_pd(ri + 2 * i, acc);
        }
        if (i < len) {
            __m128d acc = _mm_loadu_pd(yi + 2 * i);
            for (std::size_t k = 0; k < count; ++k) {
                const __m128d g = _mm_loadu_pd(gs[k] + 2 * i), v = _mm_loadu_pd(xs[k] + 2 * i);
                const __m128d p =
                    _mm_addsub_pd(_mm_mul_pd(_mm_movedup_pd(g), v),
                                  _mm_mul_pd(_mm_permute_pd(g, 0x3), _mm_permute_pd(v, 0x1)));
                acc = _mm_sub_pd(acc, p);
            }
            _mm_storeu_pd(ri + 2 * i, acc);
        }
    }
    return true;
}

namespace {

__attribute__((target("avx2"))) void subtractTapsAvx2(const cplx* y, const SymbolTaps& ch,
                                                      const std::size_t* which, std::size_t count,
                                                      const cplx* x, cplx* rest) {
    if (!subtractTapsRangeAvx2(y, ch, which, count, x, 0, ch.n, rest))
        subtractTapsGeneric(y, ch, which, count, x, rest);
}
#endif

using SubtractTapsFn = void (*)(const cplx*, const SymbolTaps&, const std::size_t*, std::size_t,
                                const cplx*, cplx*);
constexpr cpu::Variant<SubtractTapsFn> kSubtractTapsVariants[] = {
    {cpu::Isa::generic, subtractTapsGeneric},
#if WF_CPU_X86
    {cpu::Isa::avx2, subtractTapsAvx2},
    {cpu::Isa::avx512, subtractTapsAvx512},
#endif
};

// The knots' weights of positions from .. n - 1 from their hats: w s0^2, w s1^2, w s0, w s1 and
// w s0 s1, each a run of n.
void knotWeights(const double* hat, std::size_t n, double w, std::size_t from, double* weights) {
    for (std::size_t i = from; i < n; ++i) {
        const double s1 = hat[i], s0 = 1 - s1;
        weights[i] = s0 * s0 * w;
        weights[n + i] = s1 * s1 * w;
        weights[2 * n + i] = s0 * w;
        weights[3 * n + i] = s1 * w;
        weights[4 * n + i] = s0 * s1 * w;
    }
}

// The knots' tables over a block of n positions (knot[0 .. K), the last at n - 1): the later
// knot's weight (i - from) / (to - from) at every position, and with `weights` the products
// of the weights w0 = 1 - hat, w1 = hat and the equations' weight w as intervalBody forms them,
// in runs of n: w0 w0 w, w1 w1 w, w0 w, w1 w, w0 w1 w.
void knotTablesGeneric(const std::size_t* knot, std::size_t K, std::size_t n, double w, double* hat,
                       double* weights) {
    for (std::size_t k = 0; k + 1 < K; ++k) {
        const std::size_t from = knot[k], to = knot[k + 1];
        const double len = static_cast<double>(to - from);
        const std::size_t end = k + 2 == K ? to + 1 : to;
        for (std::size_t i = from; i < end; ++i) hat[i] = static_cast<double>(i - from) / len;
    }
    if (weights) knotWeights(hat, n, w, 0, weights);
}

// The gains from the knots' values c (knot-major, T a knot): tap t's at position i of the
// interval from knot k is (1 - hat) c(k, t) + hat c(k + 1, t), into out[t][i].
void knotGainsGeneric(const std::size_t* knot, std::size_t K, std::size_t T, const double* hat,
                      const cplx* c, cplx* const* out) {
    for (std::size_t k = 0; k + 1 < K; ++k) {
        const std::size_t from = knot[k], to = knot[k + 1];
        const std::size_t end = k + 2 == K ? to + 1 : to;
        for (std::size_t t = 0; t < T; ++t) {
            const cplx c0 = c[k * T + t], c1 = c[(k + 1) * T + t];
            cplx* g = out[t];
            for (std::size_t i = from; i < end; ++i) {
                const double s = hat[i];
                g[i] = (1 - s) * c0 + s * c1;
            }
        }
    }
}

#if WF_CPU_X86
// The same four positions at a time: the positions' offsets are whole numbers, exact as
// doubles, and each value gets the scalar form's operations (no FMA).
__attribute__((target("avx2"))) void knotTablesAvx2(const std::size_t* knot, std::size_t K,
                                                    std::size_t n, double w, double* hat,
                                                    double* weights) {
    for (std::size_t k = 0; k + 1 < K; ++k) {
        const std::size_t from = knot[k], to = knot[k + 1];
        const double len = static_cast<double>(to - from);
        const std::size_t count = (k + 2 == K ? to + 1 : to) - from;
        const __m256d vlen = _mm256_set1_pd(len), four = _mm256_set1_pd(4);
        __m256d at = _mm256_setr_pd(0, 1, 2, 3);
        std::size_t j = 0;
        for (; j + 4 <= count; j += 4, at = _mm256_add_pd(at, four))
            _mm256_storeu_pd(hat + from + j, _mm256_div_pd(at, vlen));
        for (; j < count; ++j) hat[from + j] = static_cast<double>(j) / len;
    }
    if (!weights) return;
    const __m256d one = _mm256_set1_pd(1), vw = _mm256_set1_pd(w);
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m256d s1 = _mm256_loadu_pd(hat + i), s0 = _mm256_sub_pd(one, s1);
        _mm256_storeu_pd(weights + i, _mm256_mul_pd(_mm256_mul_pd(s0, s0), vw));
        _mm256_storeu_pd(weights + n + i, _mm256_mul_pd(_mm256_mul_pd(s1, s1), vw));
        _mm256_storeu_pd(weights + 2 * n + i, _mm256_mul_pd(s0, vw));
        _mm256_storeu_pd(weights + 3 * n + i, _mm256_mul_pd(s1, vw));
        _mm256_storeu_pd(weights + 4 * n + i, _mm256_mul_pd(_mm256_mul_pd(s0, s1), vw));
    }
    knotWeights(hat, n, w, i, weights);
}

// knotGainsGeneric two positions a time: (w0, w0, w0', w0') c0 + (w1, w1, w1', w1') c1 on
// (re, im) lanes, the scalar form's products and sum (no FMA).
__attribute__((target("avx2"))) void knotGainsAvx2(const std::size_t* knot, std::size_t K,
                                                   std::size_t T, const double* hat, const cplx* c,
                                                   cplx* const* out) {
    const __m256d one = _mm256_set1_pd(1);
    // Up to kTogether taps take each pair of weights from one load, their values side by side.
    constexpr std::size_t kTogether = 4;
    for (std::size_t k = 0; k + 1 < K && T <= kTogether; ++k) {
        const std::size_t from = knot[k], to = knot[k + 1];
        const std::size_t end = k + 2 == K ? to + 1 : to;
        __m256d v0[kTogether], v1[kTogether];
        double* g[kTogether];
        for (std::size_t t = 0; t < T; ++t) {
            const cplx c0 = c[k * T + t], c1 = c[(k + 1) * T + t];
            v0[t] = _mm256_setr_pd(c0.real(), c0.imag(), c0.real(), c0.imag());
            v1[t] = _mm256_setr_pd(c1.real(), c1.imag(), c1.real(), c1.imag());
            g[t] = reinterpret_cast<double*>(out[t]);
        }
        std::size_t i = from;
        for (; i + 2 <= end; i += 2) {
            const __m128d h = _mm_loadu_pd(hat + i);
            const __m256d s1 = _mm256_permute4x64_pd(_mm256_castpd128_pd256(h), 0b01010000);
            const __m256d s0 = _mm256_sub_pd(one, s1);
            for (std::size_t t = 0; t < T; ++t)
                _mm256_storeu_pd(g[t] + 2 * i,
                                 _mm256_add_pd(_mm256_mul_pd(s0, v0[t]), _mm256_mul_pd(s1, v1[t])));
        }
        for (; i < end; ++i) {
            const double s = hat[i];
            for (std::size_t t = 0; t < T; ++t)
                out[t][i] = (1 - s) * c[k * T + t] + s * c[(k + 1) * T + t];
        }
    }
    for (std::size_t k = 0; k + 1 < K && T > kTogether; ++k) {
        const std::size_t from = knot[k], to = knot[k + 1];
        const std::size_t end = k + 2 == K ? to + 1 : to;
        for (std::size_t t = 0; t < T; ++t) {
            const cplx c0 = c[k * T + t], c1 = c[(k + 1) * T + t];
            const __m256d v0 = _mm256_setr_pd(c0.real(), c0.imag(), c0.real(), c0.imag());
            const __m256d v1 = _mm256_setr_pd(c1.real(), c1.imag(), c1.real(), c1.imag());
            double* g = reinterpret_cast<double*>(out[t]);
            std::size_t i = from;
            for (; i + 2 <= end; i += 2) {
                const __m128d h = _mm_loadu_pd(hat + i);
                const __m256d s1 = _mm256_permute4x64_pd(_mm256_castpd128_pd256(h), 0b01010000);
                const __m256d s0 = _mm256_sub_pd(one, s1);
                _mm256_storeu_pd(g + 2 * i,
                                 _mm256_add_pd(_mm256_mul_pd(s0, v0), _mm256_mul_pd(s1, v1)));
            }
            for (; i < end; ++i) {
                const double s = hat[i];
                out[t][i] = (1 - s) * c0 + s * c1;
            }
        }
    }
}
#endif

using KnotTablesFn = void (*)(const std::size_t*, std::size_t, std::size_t, double, double*,
                              double*);
constexpr cpu::Variant<KnotTablesFn> kKnotTablesVariants[] = {
    {cpu::Isa::generic, knotTablesGeneric},
#if WF_CPU_X86
    {cpu::Isa::avx2, knotTablesAvx2},
#endif
};

using KnotGainsFn = void (*)(const std::size_t*, std::size_t, std::size_t, const double*,
                             const cplx*, cplx* const*);
constexpr cpu::Variant<KnotGainsFn> kKnotGainsVariants[] = {
    {cpu::Isa::generic, knotGainsGeneric},
#if WF_CPU_X86
    {cpu::Isa::avx2, knotGainsAvx2},
#endif
};

}  // namespace

void subtractTaps(const cplx* y, const SymbolTaps& ch, const std::size_t* which, std::size_t count,
                  const cplx* x, cplx* rest) {
    cpu::select(kSubtractTapsVariants)(y, ch, which, count, x, rest);
}

void trackTaps(const CVec& y, const CVec& xbar, const RVec& v,
               const std::vector<std::ptrdiff_t>& delays, std::size_t spacing, double noise,
               const TrackPrior& prior, TrackWork& work, cplx* const* out) {
    const std::size_t n = y.size(), T = delays.size();
    const std::size_t K = std::max<std::size_t>(2, (n - 1 + spacing - 1) / spacing + 1);
    std::vector<std::size_t>& knot = work.knot;
    knot.resize(K);
    for (std::size_t k = 0; k < K; ++k) knot[k] = k * (n - 1) / (K - 1);
    const double w = 1.0 / std::max(noise, 1e-300);
    const IntervalFn* fixed = cpu::select(kIntervalVariants);
    const bool tabled = fixed != kIntervalSumsGeneric;
    // The later knot's weight (i - from) / (to - from) at every position, for the fit and the
    // gains, and for the vector form the weights' products; the knots and the noise stay
    // through a block's passes.
    if (work.hatLength != n || work.hatKnots != K || work.hatNoise != w ||
        work.hatWeights != tabled) {
        work.hat.resize(n);
        work.weights.resize(tabled ? 5 * n : 0);
        cpu::select(kKnotTablesVariants)(knot.data(), K, n, w, work.hat.data(),
                                         tabled ? work.weights.data() : nullptr);
        work.hatLength = n;
        work.hatKnots = K;
        work.hatNoise = w;
        work.hatWeights = tabled;
    }
    std::vector<std::size_t>& shift = work.shift;
    shift.resize(T);
    std::size_t reach = 0;  // the largest shift
    for (std::size_t t = 0; t < T; ++t) {
        shift[t] = circular(delays[t], n);
        reach = std::max(reach, shift[t]);
    }

    // Unknowns knot-major, c(k, t) at k T + t: a symbol's row touches knots k and k + 1 only.
    TrackBand& A = work.A;
    A.reset(K * T, 3 * T - 1);
    CVec& b = work.b;
    b.assign(K * T, cplx{});
    // The symbols and their variances with the last `reach` of them before the first: tap t's
    // x(i - d_t mod n) is at i + reach - s_t, for every i without a wrap. An equation is left
    // out when a symbol it reads is not to be used.
    const auto before = static_cast<std::ptrdiff_t>(reach);
    work.x.resize(n + reach);
    work.v.resize(n + reach);
    std::copy(xbar.end() - before, xbar.end(), work.x.begin());
    std::copy(xbar.begin(), xbar.end(), work.x.begin() + before);
    std::copy(v.end() - before, v.end(), work.v.begin());
    std::copy(v.begin(), v.end(), work.v.begin() + before);
    work.xAt.resize(T);
    work.vAt.resize(T);
    work.skip.resize(n);
    for (std::size_t t = 0; t < T; ++t) {
        work.xAt[t] = work.x.data() + (reach - shift[t]);
        work.vAt[t] = work.v.data() + (reach - shift[t]);
    }
    // The two taps' vector form reads the variances' signs itself.
    if (!(tabled && T == 2)) cpu::select(kSkipsVariants)(work.vAt.data(), T, n, work.skip.data());
    // Over each knot interval the rows are (b0 x, b1 x) with hat weights b0 + b1 = 1: the normal
    // matrix's blocks are sums of b0^2, b0 b1 and b1^2 times x* x^T (plus the variances on the
    // diagonal), gathered per interval and added to the band once. x_p* x_q for q < p is the
    // conjugate of x_q* x_p, to the last bit.
    CVec& S0 = work.S0;
    CVec& S1 = work.S1;
    CVec& S2 = work.S2;
    CVec& r0 = work.r0;
    CVec& r1 = work.r1;
    S0.resize(T * T);
    S1.resize(T * T);
    S2.resize(T * T);
    r0.resize(T);
    r1.resize(T);
    for (std::size_t k = 0; k + 1 < K; ++k) {
        const std::size_t from = knot[k], to = knot[k + 1];
        const std::size_t end = k + 2 == K ? to + 1 : to;
        const Interval iv{work.xAt.data(),
                          work.vAt.data(),
                          work.skip.data(),
                          y.data(),
                          work.hat.data(),
                          tabled ? work.weights.data() : nullptr,
                          n,
                          from,
                          end,
                          w};
        if (T <= kFixedTaps)
            fixed[T](iv, S0.data(), S1.data(), S2.data(), r0.data(), r1.data());
        else
            intervalSums(iv, T, S0.data(), S1.data(), S2.data(), r0.data(), r1.data());
        const std::size_t a = k * T, c = (k + 1) * T;
        for (std::size_t p = 0; p < T; ++p) {
            b[a + p] += r0[p];
            b[c + p] += r1[p];
            for (std::size_t q = 0; q < T; ++q) {
                if (q >= p) {
                    A.at(a + p, a + q) += S0[p * T + q];
                    A.at(c + p, c + q) += S2[p * T + q];
                }
                A.at(a + p, c + q) += S1[p * T + q];
            }
        }
    }
    // Drawn towards the prior at every knot, and departing from it smoothly: the penalty
    // |e(k-1) - 2 e(k) + e(k+1)|^2 / s on e = c - prior adds s^-1 (1, -2, 1)^T (1, -2, 1) on
    // knots k-1 .. k+1, and the same times the prior to the right-hand side.
    const double step = prior.omega * static_cast<double>(spacing);
    for (std::size_t t = 0; t < T; ++t) {
        const double pw = std::max(prior.power[t], 1e-300);
        for (std::size_t k = 0; k < K; ++k) {
            const double dist = static_cast<double>(std::min(knot[k], n - 1 - knot[k]));
            const double turn = std::min(1.0, prior.omega * dist * prior.omega * dist);
            const double inv = 1.0 / (prior.tapNoise + 2 * pw * turn + 1e-300);
            A.at(k * T + t, k * T + t) += inv;
            b[k * T + t] += inv * (*prior.gains)[t * n + knot[k]];
        }
        const double smooth = 1.0 / std::max(pw * step * step * step * step, 1e-300);
        const double c[3] = {1, -2, 1};
        const CVec& g0 = *prior.gains;
        for (std::size_t k = 1; k + 1 < K; ++k)
            for (std::size_t p = 0; p < 3; ++p)
                for (std::size_t q = 0; q < 3; ++q) {
                    const std::size_t rp = (k - 1 + p) * T + t, kq = knot[k - 1 + q];
                    if (q >= p) A.at(rp, (k - 1 + q) * T + t) += smooth * c[p] * c[q];
                    b[rp] += smooth * c[p] * c[q] * g0[t * n + kq];
                }
    }
    solveBand(A, b, work.pivot);
    cpu::select(kKnotGainsVariants)(knot.data(), K, T, work.hat.data(), b.data(), out);
}

void trackTaps(const CVec& y, const CVec& xbar, const RVec& v,
               const std::vector<std::ptrdiff_t>& delays, std::size_t spacing, double noise,
               const TrackPrior& prior, TrackWork& work, CVec& gains) {
    const std::size_t n = y.size(), T = delays.size();
    gains.resize(T * n);
    std::vector<cplx*> out(T);
    for (std::size_t t = 0; t < T; ++t) out[t] = gains.data() + t * n;
    trackTaps(y, xbar, v, delays, spacing, noise, prior, work, out.data());
}

}  // namespace wf::eq
