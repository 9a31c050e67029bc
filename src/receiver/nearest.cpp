#include "receiver/nearest.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "core/cpu.hpp"
#include "core/lanes.hpp"

namespace wf::detail {

namespace {

// Index of the point nearest y by the correctly rounded distance |y - p|: ties to the lowest
// index, NaN distances skipped, 0 when every distance is NaN.
std::size_t nearestByHypot(cplx y, const CVec& points) {
    std::size_t best = 0;
    double dBest = 0;
    bool found = false;
    for (std::size_t k = 0; k < points.size(); ++k) {
        const double d = std::hypot(y.real() - points[k].real(), y.imag() - points[k].imag());
        if (std::isnan(d)) continue;
        if (!found || d < dBest) {
            found = true;
            dBest = d;
            best = k;
        }
    }
    return best;
}

// The same decision, from squared distances when they settle it: when every other one is a
// normal number exceeding the smallest by more than a relative 1e-9, the rounded distances order
// the points the same way (hypot is within an ulp of the true value; an underflowed smallest one
// is off by far less than the gap), so no hypot is needed. Near ties, overflow and non-finite
// values take the exact path. The points come split into real and imaginary parts (pr, pi), and
// the symbol as two doubles: no complex value goes through memory on the way.
std::size_t nearest(double yr, double yi, const double* pr, const double* pi, const CVec& points) {
    constexpr double kGap = 1 + 1e-9;
    std::size_t best = 0;
    double first = std::numeric_limits<double>::infinity(), second = first;
    for (std::size_t k = 0; k < points.size(); ++k) {
        const double dr = yr - pr[k], di = yi - pi[k];
        const double d2 = dr * dr + di * di;
        if (std::isnan(d2)) return nearestByHypot({yr, yi}, points);
        if (d2 < first) {
            second = first;
            first = d2;
            best = k;
        } else if (d2 < second) {
            second = d2;
        }
    }
    const bool settled = second >= std::numeric_limits<double>::min() &&
                         second <= std::numeric_limits<double>::max() && second > first * kGap;
    return settled || points.size() == 1 ? best : nearestByHypot({yr, yi}, points);
}

// The points' real and imaginary parts, apart.
struct SplitPoints {
    std::vector<double> re, im;
    explicit SplitPoints(const CVec& points) : re(points.size()), im(points.size()) {
        for (std::size_t k = 0; k < points.size(); ++k)
            re[k] = points[k].real(), im[k] = points[k].imag();
    }
};

// Symbol i turned by its row's factor, as two doubles.
[[gnu::always_inline]] inline void turned(const TurnedSymbols& in, std::size_t i, std::size_t row,
                                          double& vr, double& vi) {
    const double yr = in.y[i].real(), yi = in.y[i].imag();
    if (!in.turn) {
        vr = yr, vi = yi;
        return;
    }
    const double fr = in.turn[row].real(), fi = in.turn[row].imag();
    vr = yr * fr - yi * fi;
    vi = yr * fi + yi * fr;
}

// Four lanes; every helper that takes them is inlined (no vector crosses a call).
using lanes::I;
using lanes::V;

using lanes::loadFour;

[[gnu::always_inline]] inline void decideFourWith(const TurnedSymbols& in, const CVec& points,
                                                  double* out) {
    constexpr double kGap = 1 + 1e-9;
    const double inf = std::numeric_limits<double>::infinity();
    double pr[4], pi[4];
    for (std::size_t k = 0; k < 4; ++k) pr[k] = points[k].real(), pi[k] = points[k].imag();
    std::size_t row = 0;
    for (std::size_t i0 = 0; i0 < in.n; i0 += 4) {
        const std::size_t lanes = std::min<std::size_t>(4, in.n - i0);
        V vr, vi;
        if (lanes == 4 && (!in.turn || row + 4 <= in.rows)) {
            // Four symbols of one row run: whole vectors, the same products as turned().
            V yr, yi;
            loadFour(in.y + i0, yr, yi);
            if (in.turn) {
                V fr, fi;
                loadFour(in.turn + row, fr, fi);
                vr = yr * fr - yi * fi;
                vi = yr * fi + yi * fr;
                row += 4;
                if (row == in.rows) row = 0;
            } else {
                vr = yr, vi = yi;
            }
        } else {
            double vrs[4] = {0, 0, 0, 0}, vis[4] = {0, 0, 0, 0};
            for (std::size_t l = 0; l < lanes; ++l) {
                turned(in, i0 + l, row, vrs[l], vis[l]);
                if (++row == in.rows) row = 0;
            }
            std::memcpy(&vr, vrs, sizeof vr);
            std::memcpy(&vi, vis, sizeof vi);
        }
        V d[4];
        I nan = I{0, 0, 0, 0};
        for (std::size_t k = 0; k < 4; ++k) {
            const V dr = vr - pr[k], di = vi - pi[k];
            d[k] = dr * dr + di * di;
            nan |= d[k] != d[k];
        }
        // nearest's selections, lane by lane.
        V first = d[0], second = V{inf, inf, inf, inf}, best = V{0, 0, 0, 0};
        for (std::size_t k = 1; k < 4; ++k) {
            const I nearer = d[k] < first;
            const V other = d[k] < second ? d[k] : second;
            second = nearer ? first : other;
            first = nearer ? d[k] : first;
            const double index = static_cast<double>(k);
            best = nearer ? V{index, index, index, index} : best;
        }
        const I settled = (second >= std::numeric_limits<double>::min()) &
                          (second <= std::numeric_limits<double>::max()) & (second > first * kGap);
        const I plain = ~nan & settled;
        if (lanes == 4 && (plain[0] & plain[1] & plain[2] & plain[3])) {
            std::memcpy(out + i0, &best, sizeof best);
            continue;
        }
        for (std::size_t l = 0; l < lanes; ++l)
            out[i0 + l] =
                plain[l] ? best[l] : static_cast<double>(nearestByHypot({vr[l], vi[l]}, points));
    }
}

void decideFourGeneric(const TurnedSymbols& in, const CVec& points, double* out) {
    decideFourWith(in, points, out);
}

#if WF_CPU_X86
// AVX2 without FMA: the same roundings as the generic variant.
__attribute__((target("avx2"))) void decideFourAvx2(const TurnedSymbols& in, const CVec& points,
                                                    double* out) {
    decideFourWith(in, points, out);
}
#endif

constexpr cpu::Variant<void (*)(const TurnedSymbols&, const CVec&, double*)> kFourVariants[] = {
    {cpu::Isa::generic, decideFourGeneric},
#if WF_CPU_X86
    {cpu::Isa::avx2, decideFourAvx2},
#endif
};

}  // namespace

void decideReference(const TurnedSymbols& in, const CVec& points, double* out) {
    const SplitPoints p(points);
    for (std::size_t i = 0, row = 0; i < in.n; ++i) {
        double vr, vi;
        turned(in, i, row, vr, vi);
        if (++row == in.rows) row = 0;
        out[i] = static_cast<double>(nearest(vr, vi, p.re.data(), p.im.data(), points));
    }
}

void decideFourFast(const TurnedSymbols& in, const CVec& points, double* out) {
    cpu::select(kFourVariants)(in, points, out);
}

}  // namespace wf::detail
