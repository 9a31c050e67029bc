#include "equalizer/fft.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/error.hpp"

namespace wf {

namespace {

// Complex product written out: the library's operator checks for NaN on every product.
inline cplx mul(cplx a, cplx b) {
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

// exp(-2 pi i num / den), from an exact integer ratio so that no error accumulates.
cplx root(std::size_t num, std::size_t den) {
    const double a =
        -2.0 * std::numbers::pi * static_cast<double>(num % den) / static_cast<double>(den);
    return {std::cos(a), std::sin(a)};
}

// Radices whose product is n, in the order of the passes: the odd primes in decreasing order,
// then a two, then fours; empty when a prime factor exceeds `largest`. The costliest pass
// comes first, where its twiddles are all 1, and the short butterflies run last over long
// contiguous runs.
std::vector<std::size_t> factorize(std::size_t n, std::size_t largest) {
    std::vector<std::size_t> r;
    while (n % 4 == 0) {
        r.push_back(4);
        n /= 4;
    }
    if (n % 2 == 0) {
        r.push_back(2);
        n /= 2;
    }
    for (std::size_t p = 3; n > 1; p += 2) {
        if (p * p > n) p = n;  // what is left is prime
        if (p > largest) return {};
        while (n % p == 0) {
            r.push_back(p);
            n /= p;
        }
    }
    std::reverse(r.begin(), r.end());
    return r;
}

}  // namespace

FftPlan::FftPlan(std::size_t n) : n_(n) {
    if (n == 0) raise(ids::kInternal, "FftPlan: the transform length must be at least 1.");
    if (n == 1) return;
    const std::vector<std::size_t> radices = factorize(n, kLargestRadix);
    if (!radices.empty()) {
        std::size_t span = 1;
        for (std::size_t p : radices) {
            Stage s;
            s.p = p;
            s.span = span;
            s.twiddle.resize((p - 1) * span);
            for (std::size_t r = 1; r < p; ++r)
                for (std::size_t k = 0; k < span; ++k)
                    s.twiddle[(r - 1) * span + k] = root(r * k, span * p);
            if (p > 4) {
                const std::size_t h = (p - 1) / 2;
                s.cos.resize(h * h);
                s.sin.resize(h * h);
                for (std::size_t q = 1; q <= h; ++q)
                    for (std::size_t k = 1; k <= h; ++k) {
                        const cplx w = root(q * k, p);
                        s.cos[(q - 1) * h + k - 1] = w.real();
                        s.sin[(q - 1) * h + k - 1] = -w.imag();
                    }
            }
            stages_.push_back(std::move(s));
            span *= p;
        }
        buffer_.resize(n);
        return;
    }
    // Bluestein: X[k] = c[k] sum_j (x[j] c[j]) conj(c[k - j]), c[k] = exp(-i pi k^2 / n),
    // a linear convolution computed circularly on a power of two of at least 2n - 1.
    std::size_t m = 1;
    while (m < 2 * n - 1) m *= 2;
    inner_ = std::make_unique<FftPlan>(m);
    chirp_.resize(n);
    for (std::size_t k = 0; k < n; ++k) chirp_[k] = root((k * k) % (2 * n), 2 * n);
    CVec b(m, cplx{});
    b[0] = std::conj(chirp_[0]);
    for (std::size_t k = 1; k < n; ++k) b[k] = b[m - k] = std::conj(chirp_[k]);
    chirpSpectrum_.resize(m);
    inner_->forward(b.data(), chirpSpectrum_.data());
    work_.resize(m);
}

FftPlan::~FftPlan() = default;
FftPlan::FftPlan(FftPlan&&) noexcept = default;
FftPlan& FftPlan::operator=(FftPlan&&) noexcept = default;

namespace {

// What one pass reads, as plain pointers.
struct PassArgs {
    std::size_t p, span, n;
    const cplx* twiddle;
    const double* cos;
    const double* sin;
};

// One Stockham pass of radix p over sub-transforms of length `span`: for j = b span + k,
// v_r = src[j + r T] (T = n / p) turned by exp(-2 pi i r k / (span p)), a p-point DFT of v, and
// dst[b span p + k + r span] = V_r. Loads run along j and stores along k.
__attribute__((always_inline)) inline void passBody(const PassArgs& s, const cplx* src, cplx* dst) {
    const std::size_t p = s.p, span = s.span, T = s.n / p, blocks = T / span;
    const cplx* tw = s.twiddle;
    if (p == 2) {
        for (std::size_t b = 0; b < blocks; ++b)
            for (std::size_t k = 0; k < span; ++k) {
                const std::size_t j = b * span + k;
                const cplx a = src[j], c = mul(src[j + T], tw[k]);
                cplx* o = dst + b * span * 2 + k;
                o[0] = a + c;
                o[span] = a - c;
            }
        return;
    }
    if (p == 3) {
        constexpr double s3 = 0.86602540378443864676;  // sin(2 pi / 3)
        for (std::size_t b = 0; b < blocks; ++b)
            for (std::size_t k = 0; k < span; ++k) {
                const std::size_t j = b * span + k;
                const cplx a0 = src[j];
                const cplx a1 = mul(src[j + T], tw[k]);
                const cplx a2 = mul(src[j + 2 * T], tw[span + k]);
                const cplx sum = a1 + a2, dif = a1 - a2;
                const cplx mid = a0 - 0.5 * sum;
                const cplx rot{s3 * dif.imag(), -s3 * dif.real()};  // -i sin(2 pi/3)(a1 - a2)
                cplx* o = dst + b * span * 3 + k;
                o[0] = a0 + sum;
                o[span] = mid + rot;
                o[2 * span] = mid - rot;
            }
        return;
    }
    if (p == 4) {
        for (std::size_t b = 0; b < blocks; ++b)
            for (std::size_t k = 0; k < span; ++k) {
                const std::size_t j = b * span + k;
                const cplx a0 = src[j];
                const cplx a1 = mul(src[j + T], tw[k]);
                const cplx a2 = mul(src[j + 2 * T], tw[span + k]);
                const cplx a3 = mul(src[j + 3 * T], tw[2 * span + k]);
                const cplx s02 = a0 + a2, d02 = a0 - a2, s13 = a1 + a3, d13 = a1 - a3;
                const cplx jd13{d13.imag(), -d13.real()};  // -i (a1 - a3)
                cplx* o = dst + b * span * 4 + k;
                o[0] = s02 + s13;
                o[span] = d02 + jd13;
                o[2 * span] = s02 - s13;
                o[3 * span] = d02 - jd13;
            }
        return;
    }
    // Odd prime p: W_p^(q r) and W_p^((p-q) r) are conjugates, so with a_q = v_q + v_(p-q) and
    // b_q = v_q - v_(p-q) (q = 1 .. h, h = (p-1)/2), V_r = re - i im and V_(p-r) = re + i im,
    // re = v_0 + sum_q a_q cos(2 pi q r / p), im = sum_q b_q sin(2 pi q r / p). The sums run
    // over the outputs r innermost, which the compiler turns into vector code.
    const std::size_t h = (p - 1) / 2;
    double ar[FftPlan::kLargestRadix / 2], ai[FftPlan::kLargestRadix / 2],
        br[FftPlan::kLargestRadix / 2], bi[FftPlan::kLargestRadix / 2];
    double rr[FftPlan::kLargestRadix / 2], ri[FftPlan::kLargestRadix / 2],
        ir[FftPlan::kLargestRadix / 2], ii[FftPlan::kLargestRadix / 2];
    for (std::size_t b = 0; b < blocks; ++b)
        for (std::size_t k = 0; k < span; ++k) {
            const std::size_t j = b * span + k;
            const cplx v0 = src[j];
            double sr = v0.real(), si = v0.imag();
            for (std::size_t q = 1; q <= h; ++q) {
                // The first pass (span 1) has no twiddles.
                const cplx x =
                    span == 1 ? src[j + q * T] : mul(src[j + q * T], tw[(q - 1) * span + k]);
                const cplx y = span == 1 ? src[j + (p - q) * T]
                                         : mul(src[j + (p - q) * T], tw[(p - q - 1) * span + k]);
                ar[q - 1] = x.real() + y.real();
                ai[q - 1] = x.imag() + y.imag();
                br[q - 1] = x.real() - y.real();
                bi[q - 1] = x.imag() - y.imag();
                sr += ar[q - 1];
                si += ai[q - 1];
            }
            for (std::size_t r = 0; r < h; ++r) {
                rr[r] = v0.real();
                ri[r] = v0.imag();
                ir[r] = 0;
                ii[r] = 0;
            }
            for (std::size_t q = 0; q < h; ++q) {
                const double* c = s.cos + q * h;
                const double* sn = s.sin + q * h;
                for (std::size_t r = 0; r < h; ++r) {
                    rr[r] += ar[q] * c[r];
                    ri[r] += ai[q] * c[r];
                    ir[r] += br[q] * sn[r];
                    ii[r] += bi[q] * sn[r];
                }
            }
            cplx* o = dst + b * span * p + k;
            o[0] = {sr, si};
            for (std::size_t r = 0; r < h; ++r) {
                o[(r + 1) * span] = {rr[r] + ii[r], ri[r] - ir[r]};
                o[(p - r - 1) * span] = {rr[r] - ii[r], ri[r] + ir[r]};
            }
        }
}

// Two complex values (W = 2, 256 bits) or one (W = 1, 128 bits) as interleaved real and
// imaginary parts, for the short butterflies.
template <int W>
struct Lanes;

template <>
struct Lanes<2> {
    using V = __m256d;
    __attribute__((target("avx2,fma"), always_inline)) static V load(const cplx* p) {
        return _mm256_loadu_pd(reinterpret_cast<const double*>(p));
    }
    __attribute__((target("avx2,fma"), always_inline)) static void store(cplx* p, V v) {
        _mm256_storeu_pd(reinterpret_cast<double*>(p), v);
    }
    __attribute__((target("avx2,fma"), always_inline)) static V add(V a, V b) {
        return _mm256_add_pd(a, b);
    }
    __attribute__((target("avx2,fma"), always_inline)) static V sub(V a, V b) {
        return _mm256_sub_pd(a, b);
    }
    __attribute__((target("avx2,fma"), always_inline)) static V scale(V a, double c) {
        return _mm256_mul_pd(a, _mm256_set1_pd(c));
    }
    // a w.
    __attribute__((target("avx2,fma"), always_inline)) static V mul(V a, V w) {
        const V wr = _mm256_movedup_pd(w), wi = _mm256_permute_pd(w, 0xF);
        return _mm256_fmaddsub_pd(a, wr, _mm256_mul_pd(_mm256_permute_pd(a, 0x5), wi));
    }
    // -i a.
    __attribute__((target("avx2,fma"), always_inline)) static V minusI(V a) {
        return _mm256_xor_pd(_mm256_permute_pd(a, 0x5), _mm256_set_pd(-0.0, 0.0, -0.0, 0.0));
    }
    // acc + c a.
    __attribute__((target("avx2,fma"), always_inline)) static V fmaReal(V a, double c, V acc) {
        return _mm256_fmadd_pd(a, _mm256_set1_pd(c), acc);
    }
    // The first value to p, the second to p + step.
    __attribute__((target("avx2,fma"), always_inline)) static void storeApart(cplx* p,
                                                                              std::size_t step,
                                                                              V v) {
        if (step == 1) {
            store(p, v);
            return;
        }
        _mm_storeu_pd(reinterpret_cast<double*>(p), _mm256_castpd256_pd128(v));
        _mm_storeu_pd(reinterpret_cast<double*>(p + step), _mm256_extractf128_pd(v, 1));
    }
};

template <>
struct Lanes<1> {
    using V = __m128d;
    __attribute__((target("avx2,fma"), always_inline)) static V load(const cplx* p) {
        return _mm_loadu_pd(reinterpret_cast<const double*>(p));
    }
    __attribute__((target("avx2,fma"), always_inline)) static void store(cplx* p, V v) {
        _mm_storeu_pd(reinterpret_cast<double*>(p), v);
    }
    __attribute__((target("avx2,fma"), always_inline)) static V add(V a, V b) {
        return _mm_add_pd(a, b);
    }
    __attribute__((target("avx2,fma"), always_inline)) static V sub(V a, V b) {
        return _mm_sub_pd(a, b);
    }
    __attribute__((target("avx2,fma"), always_inline)) static V scale(V a, double c) {
        return _mm_mul_pd(a, _mm_set1_pd(c));
    }
    __attribute__((target("avx2,fma"), always_inline)) static V mul(V a, V w) {
        const V wr = _mm_movedup_pd(w), wi = _mm_permute_pd(w, 0x3);
        return _mm_fmaddsub_pd(a, wr, _mm_mul_pd(_mm_permute_pd(a, 0x1), wi));
    }
    __attribute__((target("avx2,fma"), always_inline)) static V minusI(V a) {
        return _mm_xor_pd(_mm_permute_pd(a, 0x1), _mm_set_pd(-0.0, 0.0));
    }
    __attribute__((target("avx2,fma"), always_inline)) static V fmaReal(V a, double c, V acc) {
        return _mm_fmadd_pd(a, _mm_set1_pd(c), acc);
    }
    __attribute__((target("avx2,fma"), always_inline)) static void storeApart(cplx* p, std::size_t,
                                                                              V v) {
        store(p, v);
    }
};

// The butterflies of radix 2, 3 and 4 at sub-transform positions k .. k + W - 1.
template <std::size_t p, int W>
__attribute__((target("avx2,fma"), always_inline)) inline void shortButterfly(
    std::size_t span, std::size_t T, const cplx* tw, const cplx* src, cplx* dst, std::size_t b,
    std::size_t k) {
    using L = Lanes<W>;
    using V = typename L::V;
    const std::size_t j = b * span + k;
    cplx* o = dst + b * span * p + k;
    const V a0 = L::load(src + j);
    const V a1 = L::mul(L::load(src + j + T), L::load(tw + k));
    if constexpr (p == 2) {
        L::store(o, L::add(a0, a1));
        L::store(o + span, L::sub(a0, a1));
        return;
    }
    const V a2 = L::mul(L::load(src + j + 2 * T), L::load(tw + span + k));
    if constexpr (p == 3) {
        constexpr double s3 = 0.86602540378443864676;  // sin(2 pi / 3)
        const V sum = L::add(a1, a2);
        const V mid = L::sub(a0, L::scale(sum, 0.5));
        const V rot = L::scale(L::minusI(L::sub(a1, a2)), s3);
        L::store(o, L::add(a0, sum));
        L::store(o + span, L::add(mid, rot));
        L::store(o + 2 * span, L::sub(mid, rot));
        return;
    }
    const V a3 = L::mul(L::load(src + j + 3 * T), L::load(tw + 2 * span + k));
    const V s02 = L::add(a0, a2), d02 = L::sub(a0, a2), s13 = L::add(a1, a3);
    const V jd13 = L::minusI(L::sub(a1, a3));
    L::store(o, L::add(s02, s13));
    L::store(o + span, L::add(d02, jd13));
    L::store(o + 2 * span, L::sub(s02, s13));
    L::store(o + 3 * span, L::sub(d02, jd13));
}

// The odd prime butterfly of passBody on W neighbouring inputs j .. j + W - 1 (positions k ..
// k + W - 1 of one block, or with span 1 blocks b .. b + W - 1, whose outputs lie p apart).
template <int W>
__attribute__((target("avx2,fma"), always_inline)) inline void oddButterfly(
    const PassArgs& s, const cplx* src, std::size_t j, std::size_t k, cplx* o) {
    using L = Lanes<W>;
    using V = typename L::V;
    constexpr std::size_t H = FftPlan::kLargestRadix / 2;
    const std::size_t p = s.p, span = s.span, T = s.n / p, h = (p - 1) / 2;
    const std::size_t step = span == 1 ? p : 1;
    const V v0 = L::load(src + j);
    V re[H], im[H];
    for (std::size_t r = 0; r < h; ++r) {
        re[r] = v0;
        im[r] = L::sub(v0, v0);
    }
    V total = v0;
    for (std::size_t q = 1; q <= h; ++q) {
        V x = L::load(src + j + q * T), y = L::load(src + j + (p - q) * T);
        if (span > 1) {
            x = L::mul(x, L::load(s.twiddle + (q - 1) * span + k));
            y = L::mul(y, L::load(s.twiddle + (p - q - 1) * span + k));
        }
        const V a = L::add(x, y), b = L::sub(x, y);
        total = L::add(total, a);
        const double* c = s.cos + (q - 1) * h;
        const double* sn = s.sin + (q - 1) * h;
        for (std::size_t r = 0; r < h; ++r) {
            re[r] = L::fmaReal(a, c[r], re[r]);
            im[r] = L::fmaReal(b, sn[r], im[r]);
        }
    }
    L::storeApart(o, step, total);
    for (std::size_t r = 0; r < h; ++r) {
        const V turned = L::minusI(im[r]);
        L::storeApart(o + (r + 1) * span, step, L::add(re[r], turned));
        L::storeApart(o + (p - r - 1) * span, step, L::sub(re[r], turned));
    }
}

__attribute__((target("avx2,fma"), always_inline)) inline void oddPass(const PassArgs& s,
                                                                       const cplx* src, cplx* dst) {
    const std::size_t p = s.p, span = s.span, T = s.n / p, blocks = T / span;
    if (span == 1) {
        std::size_t b = 0;
        for (; b + 2 <= blocks; b += 2) oddButterfly<2>(s, src, b, 0, dst + b * p);
        if (b < blocks) oddButterfly<1>(s, src, b, 0, dst + b * p);
        return;
    }
    for (std::size_t b = 0; b < blocks; ++b) {
        std::size_t k = 0;
        for (; k + 2 <= span; k += 2)
            oddButterfly<2>(s, src, b * span + k, k, dst + b * span * p + k);
        if (k < span) oddButterfly<1>(s, src, b * span + k, k, dst + b * span * p + k);
    }
}

template <std::size_t p>
__attribute__((target("avx2,fma"), always_inline)) inline void shortPass(const PassArgs& s,
                                                                         const cplx* src,
                                                                         cplx* dst) {
    const std::size_t span = s.span, T = s.n / p, blocks = T / span;
    for (std::size_t b = 0; b < blocks; ++b) {
        std::size_t k = 0;
        for (; k + 2 <= span; k += 2) shortButterfly<p, 2>(span, T, s.twiddle, src, dst, b, k);
        if (k < span) shortButterfly<p, 1>(span, T, s.twiddle, src, dst, b, k);
    }
}

// The same pass compiled for the processor's wider vectors where it has them, the short
// butterflies two positions at a time.
__attribute__((target("avx2,fma"))) void passAvx2(const PassArgs& s, const cplx* src, cplx* dst) {
    if (s.p > 4) {
        oddPass(s, src, dst);
        return;
    }
    if (s.p == 2)
        shortPass<2>(s, src, dst);
    else if (s.p == 3)
        shortPass<3>(s, src, dst);
    else
        shortPass<4>(s, src, dst);
}

void passPlain(const PassArgs& s, const cplx* src, cplx* dst) {
    passBody(s, src, dst);
}

bool haveAvx2() {
    static const bool have =
        (__builtin_cpu_init(), __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"));
    return have;
}

}  // namespace

void FftPlan::pass(const Stage& s, const cplx* src, cplx* dst) const {
    const PassArgs a{s.p, s.span, n_, s.twiddle.data(), s.cos.data(), s.sin.data()};
    if (haveAvx2())
        passAvx2(a, src, dst);
    else
        passPlain(a, src, dst);
}

void FftPlan::mixedRadix(const cplx* in, cplx* out) {
    // Ping-pong between out and buffer_, arranged so that the last pass writes out.
    const std::size_t count = stages_.size();
    const cplx* src = in;
    for (std::size_t t = 0; t < count; ++t) {
        cplx* dst = (count - 1 - t) % 2 == 0 ? out : buffer_.data();
        pass(stages_[t], src, dst);
        src = dst;
    }
}

void FftPlan::bluestein(const cplx* in, cplx* out) {
    const std::size_t m = work_.size();
    CVec a(m, cplx{});
    for (std::size_t k = 0; k < n_; ++k) a[k] = mul(in[k], chirp_[k]);
    inner_->forward(a.data(), work_.data());
    for (std::size_t k = 0; k < m; ++k) work_[k] = mul(work_[k], chirpSpectrum_[k]);
    inner_->inverse(work_.data(), a.data());
    for (std::size_t k = 0; k < n_; ++k) out[k] = mul(a[k], chirp_[k]);
}

void FftPlan::forward(const cplx* in, cplx* out) {
    if (n_ == 1) {
        out[0] = in[0];
    } else if (inner_) {
        bluestein(in, out);
    } else {
        mixedRadix(in, out);
    }
}

void FftPlan::inverse(const cplx* in, cplx* out) {
    // The inverse is the conjugate of the forward transform of the conjugate, over n.
    conj_.resize(n_);
    for (std::size_t k = 0; k < n_; ++k) conj_[k] = std::conj(in[k]);
    forward(conj_.data(), out);
    const double scale = 1.0 / static_cast<double>(n_);
    for (std::size_t k = 0; k < n_; ++k) out[k] = std::conj(out[k]) * scale;
}

}  // namespace wf
