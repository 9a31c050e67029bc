#include "equalizer/fft.hpp"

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

// Radices whose product is n: fours, a two, then the odd primes in increasing order; empty
// when a prime factor exceeds `largest`.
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

// One Stockham pass of radix p over sub-transforms of length `span`: for j = b span + k,
// v_r = src[j + r T] (T = n / p) turned by exp(-2 pi i r k / (span p)), a p-point DFT of v, and
// dst[b span p + k + r span] = V_r. Loads run along j and stores along k.
void FftPlan::pass(const Stage& s, const cplx* src, cplx* dst) const {
    const std::size_t p = s.p, span = s.span, T = n_ / p, blocks = T / span;
    const cplx* tw = s.twiddle.data();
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
    double ar[kLargestRadix / 2], ai[kLargestRadix / 2], br[kLargestRadix / 2],
        bi[kLargestRadix / 2];
    double rr[kLargestRadix / 2], ri[kLargestRadix / 2], ir[kLargestRadix / 2],
        ii[kLargestRadix / 2];
    for (std::size_t b = 0; b < blocks; ++b)
        for (std::size_t k = 0; k < span; ++k) {
            const std::size_t j = b * span + k;
            const cplx v0 = src[j];
            double sr = v0.real(), si = v0.imag();
            for (std::size_t q = 1; q <= h; ++q) {
                const cplx x = mul(src[j + q * T], tw[(q - 1) * span + k]);
                const cplx y = mul(src[j + (p - q) * T], tw[(p - q - 1) * span + k]);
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
                const double* c = s.cos.data() + q * h;
                const double* sn = s.sin.data() + q * h;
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
