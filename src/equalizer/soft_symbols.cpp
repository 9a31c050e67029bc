#include "equalizer/soft_symbols.hpp"

#include <cmath>
#include <numbers>
#include <string>

#include "core/error.hpp"
#include "core/numeric.hpp"

namespace wf {

namespace {

bool finite(cplx z) {
    return std::isfinite(z.real()) && std::isfinite(z.imag());
}

// Complex products written out: the library's operator checks every product for NaN.
cplx mul(cplx a, cplx b) {
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

// tanh, +-1 where it is so to double precision (|x| > 19.1), else from one exponential (half
// the cost of std::tanh; near 0 the error stays below 1e-16 absolute, all a soft mean needs).
double saturatedTanh(double x) {
    if (x > 20) return 1.0;
    if (x < -20) return -1.0;
    const double e = std::exp(-2 * std::abs(x));
    return std::copysign((1 - e) / (1 + e), x);
}

}  // namespace

DataAlphabet::DataAlphabet(const Milstd& milstd, std::size_t dataLength) {
    const double b = milstd.bitsToSym;
    if (!isWhole(b) || b < 1 || b > 8)
        raise(ids::kBadRecord, "wfEqualize: milstd.bitsToSym must be a whole number from 1 to 8.");
    if (milstd.scrambler.size() != dataLength)
        raise(ids::kSizeMismatch, "wfEqualize: milstd.scrambler has " +
                                      std::to_string(milstd.scrambler.size()) +
                                      " values, dataLength is " + std::to_string(dataLength) + ".");
    for (double s : milstd.scrambler)
        if (!std::isfinite(s))
            raise(ids::kBadRecord,
                  "wfEqualize: milstd.scrambler holds a value that is not finite.");
    if (b <= 3) {
        const auto R = static_cast<std::size_t>(1u << static_cast<unsigned>(b));
        for (std::size_t k = 0; k < R; ++k) {
            double a = 2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(R);
            points_.emplace_back(std::cos(a), std::sin(a));
        }
        quadrature_ = R == 4;
        turn_.resize(dataLength);
        for (std::size_t j = 0; j < dataLength; ++j) {
            double a = std::numbers::pi * milstd.scrambler[j] * 0.25;
            turn_[j] = {std::cos(a), std::sin(a)};
        }
    } else {
        if (milstd.constellation.empty())
            raise(ids::kBadRecord, "wfEqualize: milstd.constellation is empty.");
        for (const cplx& p : milstd.constellation)
            if (!finite(p))
                raise(ids::kBadRecord,
                      "wfEqualize: milstd.constellation holds a value that is not finite.");
        points_ = milstd.constellation;
        turn_.assign(dataLength, cplx{1, 0});
    }
    weight_.resize(points_.size());
}

cplx DataAlphabet::softMean(cplx z, double noise, std::size_t j, double& variance) {
    const cplx turn = turn_[j];
    const cplx w = mul(z, std::conj(turn));
    if (quadrature_) {
        // Points 1, i, -1, -i: turned by 45 degrees they are (+-1 +- i)/sqrt(2), two independent
        // antipodal components of amplitude A, each with noise of variance noise/2, whose
        // posterior means are A tanh(2 A r / noise).
        constexpr double A = std::numbers::sqrt2 / 2;
        const cplx u = mul(w, cplx(A, A));
        const double k = 2 * A / std::max(noise, 1e-300);
        const double tr = saturatedTanh(k * u.real()), ti = saturatedTanh(k * u.imag());
        variance = 0.5 * (2 - tr * tr - ti * ti);
        // (A tr + i A ti) turned back by 45 degrees: A^2 (tr + ti) + i A^2 (ti - tr).
        return mul(cplx(0.5 * (tr + ti), 0.5 * (ti - tr)), turn);
    }
    // Weights exp(-|w - p|^2 / noise), relative to the nearest point so that none overflows.
    double nearest = INFINITY;
    for (std::size_t k = 0; k < points_.size(); ++k) {
        weight_[k] = std::norm(w - points_[k]);
        nearest = std::min(nearest, weight_[k]);
    }
    const double inv = 1.0 / std::max(noise, 1e-300);
    double sum = 0, power = 0;
    cplx mean{};
    for (std::size_t k = 0; k < points_.size(); ++k) {
        const double e = std::exp(-(weight_[k] - nearest) * inv);
        sum += e;
        mean += e * points_[k];
        power += e * std::norm(points_[k]);
    }
    mean /= sum;
    variance = std::max(power / sum - std::norm(mean), 0.0);
    return mul(mean, turn);
}

cplx DataAlphabet::nearest(cplx z, std::size_t j) const {
    const cplx w = mul(z, std::conj(turn_[j]));
    std::size_t best = 0;
    for (std::size_t k = 1; k < points_.size(); ++k)
        if (std::norm(w - points_[k]) < std::norm(w - points_[best])) best = k;
    return mul(points_[best], turn_[j]);
}

}  // namespace wf
