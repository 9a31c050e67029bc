// The transform plan: factorisation, twiddles, the ping-pong of passes, Bluestein's method.
#include "equalizer/fft.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/error.hpp"
#include "equalizer/fft_passes.hpp"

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

void FftPlan::pass(const Stage& s, const cplx* src, cplx* dst) const {
    const detail::PassArgs a{s.p, s.span, n_, s.twiddle.data(), s.cos.data(), s.sin.data()};
    detail::fftPass(a, src, dst);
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
    inverseOfConjugate(conj_.data(), out);
}

void FftPlan::inverseOfConjugate(const cplx* conjIn, cplx* out) {
    forward(conjIn, out);
    const double scale = 1.0 / static_cast<double>(n_);
    for (std::size_t k = 0; k < n_; ++k) out[k] = std::conj(out[k]) * scale;
}

}  // namespace wf
