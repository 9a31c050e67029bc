// Pearson correlation of strided windows with a reference, without forming the window matrix.
//
// The windows of one phase (i mod stride) are consecutive slices of the subsampled sequence
// x[phase + k * stride], so a block of neighbouring windows reads contiguous memory and the
// compiler can run the windows of a block side by side in vector lanes. Every window keeps its
// own sums, accumulated in sample order, so a window holding a NaN spoils only its own score and
// the result does not depend on the block a window falls in.
#include "sync/pearson.hpp"

#include <cmath>
#include <string>

#include "core/cpu.hpp"
#include "core/error.hpp"

namespace wf {
namespace {

// Complex divided by real, part by part; a part that is exactly zero stays zero.
cplx divideParts(cplx a, double d) {
    if (a.imag() == 0) return {a.real() / d, 0.0};
    if (a.real() == 0) return {0.0, a.imag() / d};
    return {a.real() / d, a.imag() / d};
}

// Sums of W neighbouring windows starting at xr/xi: the inner product of each centred window
// with the centred reference (rr, ri) and its energy. n is the window length.
template <std::size_t W>
[[gnu::always_inline]] inline void windowSums(const double* xr, const double* xi, const double* rr,
                                              const double* ri, std::size_t n, double inv,
                                              double* ar, double* ai, double* en) {
    double sr[W] = {}, si[W] = {};
    for (std::size_t m = 0; m < n; ++m)
        for (std::size_t l = 0; l < W; ++l) {
            sr[l] += xr[m + l];
            si[l] += xi[m + l];
        }
    double mr[W], mi[W];
    for (std::size_t l = 0; l < W; ++l) {
        mr[l] = sr[l] * inv;
        mi[l] = si[l] * inv;
    }
    double pr[W] = {}, pi[W] = {}, e[W] = {};
    for (std::size_t m = 0; m < n; ++m) {
        const double qr = rr[m], qi = ri[m];
        for (std::size_t l = 0; l < W; ++l) {
            const double wr = xr[m + l] - mr[l];
            const double wi = xi[m + l] - mi[l];
            e[l] += wr * wr + wi * wi;
            pr[l] += wr * qr + wi * qi;  // conj(window) * reference
            pi[l] += wr * qi - wi * qr;
        }
    }
    for (std::size_t l = 0; l < W; ++l) {
        ar[l] = pr[l];
        ai[l] = pi[l];
        en[l] = e[l];
    }
}

constexpr std::size_t kLanes = 16;

// The sums of kLanes windows, lane by lane as the plain loops have them: wider vectors change
// nothing but the speed (the AVX2 target leaves FMA out, which would round differently).
using LanesFn = void (*)(const double*, const double*, const double*, const double*, std::size_t,
                         double, double*, double*, double*);

void lanesGeneric(const double* xr, const double* xi, const double* rr, const double* ri,
                  std::size_t n, double inv, double* ar, double* ai, double* en) {
    windowSums<kLanes>(xr, xi, rr, ri, n, inv, ar, ai, en);
}

#if WF_CPU_X86
__attribute__((target("avx2"))) void lanesAvx2(const double* xr, const double* xi, const double* rr,
                                               const double* ri, std::size_t n, double inv,
                                               double* ar, double* ai, double* en) {
    windowSums<kLanes>(xr, xi, rr, ri, n, inv, ar, ai, en);
}
#endif

constexpr cpu::Variant<LanesFn> kLanesVariants[] = {
    {cpu::Isa::generic, lanesGeneric},
#if WF_CPU_X86
    {cpu::Isa::avx2, lanesAvx2},
#endif
};

}  // namespace

CVec corr(const StridedWindows& X, const CVec& y) {
    if (y.size() != X.length)
        raise(ids::kInnerDim, "corr: the windows hold " + std::to_string(X.length) +
                                  " samples but the reference has " + std::to_string(y.size()) +
                                  ".");
    if (X.count > 0 && X.length > 0) {
        if (X.stride == 0) raise(ids::kSizeMismatch, "corr: the window stride must be positive.");
        // The last sample read is (count - 1) + (length - 1) * stride.
        const std::size_t size = X.x.size(), steps = X.length - 1;
        const bool past =
            size == 0 || steps > (size - 1) / X.stride || X.count - 1 > size - 1 - steps * X.stride;
        if (past)
            raise(ids::kIndexOutOfRange, "corr: the last window reaches past the " +
                                             std::to_string(X.x.size()) + " samples of its input.");
    }
    return corrPearson(X, y);
}

CVec corrPearson(const StridedWindows& X, const CVec& y) {
    const std::size_t n = X.length;
    // Windows of no samples read nothing: mean 0/0, coefficient (0/0)/0.
    if (n == 0) return CVec(X.count, cplx{std::nan(""), 0.0});
    CVec c(X.count);
    if (X.count == 0) return c;
    const double inv = 1.0 / static_cast<double>(n);

    // Centred reference, parts apart, and its norm.
    double rhoRe = 0, rhoIm = 0;
    for (const cplx& v : y) {
        rhoRe += v.real();
        rhoIm += v.imag();
    }
    rhoRe *= inv;
    rhoIm *= inv;
    RVec rr(n), ri(n);
    double er = 0;
    for (std::size_t m = 0; m < n; ++m) {
        rr[m] = y[m].real() - rhoRe;
        ri[m] = y[m].imag() - rhoIm;
        const double h = std::hypot(rr[m], ri[m]);
        er += h * h;
    }
    const double nr = std::sqrt(er);

    const std::size_t S = X.stride;
    const std::size_t phases = S < X.count ? S : X.count;
    RVec xr, xi;
    double ar[kLanes], ai[kLanes], en[kLanes];
    const LanesFn lanes = cpu::select(kLanesVariants);
    for (std::size_t phase = 0; phase < phases; ++phase) {
        const std::size_t lags = (X.count - phase + S - 1) / S;
        const std::size_t len = lags + n - 1;
        xr.resize(len);
        xi.resize(len);
        for (std::size_t k = 0; k < len; ++k) {
            const cplx v = X.x[phase + k * S];
            xr[k] = v.real();
            xi[k] = v.imag();
        }
        for (std::size_t j = 0; j < lags;) {
            const std::size_t w = lags - j >= kLanes ? kLanes : 1;
            if (w == kLanes)
                lanes(&xr[j], &xi[j], rr.data(), ri.data(), n, inv, ar, ai, en);
            else
                windowSums<1>(&xr[j], &xi[j], rr.data(), ri.data(), n, inv, ar, ai, en);
            for (std::size_t l = 0; l < w; ++l) {
                cplx v = divideParts(divideParts({ar[l], ai[l]}, std::sqrt(en[l])), nr);
                const double mag = std::hypot(v.real(), v.imag());
                if (mag > 1) v = divideParts(v, mag);
                c[phase + (j + l) * S] = v;
            }
            j += w;
        }
    }
    return c;
}

}  // namespace wf
