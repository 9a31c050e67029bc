/*
 * Computes confidence limits for error rates and the theoretical QPSK symbol-error rate. The
 * functions hold no state; runSpreadInterval takes its width from tQuantile975, while
 * wilsonInterval uses the normal quantile directly.
 */
#include "stats.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace wfcli {

namespace {

constexpr double kZ975 = 1.959963984540054;  // standard normal 0.975 quantile

// t quantiles for df 1..30; above, the Cornish-Fisher expansion is exact to 1e-6.
constexpr std::array<double, 30> kT975{12.706205, 4.302653, 3.182446, 2.776445, 2.570582, 2.446912,
                                       2.364624,  2.306004, 2.262157, 2.228139, 2.200985, 2.178813,
                                       2.160369,  2.144787, 2.131450, 2.119905, 2.109816, 2.100922,
                                       2.093024,  2.085963, 2.079614, 2.073873, 2.068658, 2.063899,
                                       2.059539,  2.055529, 2.051831, 2.048407, 2.045230, 2.042272};

}  // namespace

// With 0 errors in 100 trials the interval is 0 to about 0.037, so a point without errors still
// gets a useful upper limit. errors must not exceed trials, or the square root may get a negative
// value.
Interval wilsonInterval(std::uint64_t errors, std::uint64_t trials) {
    if (trials == 0) return {NAN, NAN};
    const double n = static_cast<double>(trials);
    const double p = static_cast<double>(errors) / n;
    const double z2 = kZ975 * kZ975;
    const double centre = (p + z2 / (2 * n)) / (1 + z2 / n);
    const double half = kZ975 / (1 + z2 / n) * std::sqrt(p * (1 - p) / n + z2 / (4 * n * n));
    // At 0 and at n errors the bound is exactly 0 or 1, not a rounding away from it.
    return {errors == 0 ? 0.0 : std::max(0.0, centre - half),
            errors == trials ? 1.0 : std::min(1.0, centre + half)};
}

double tQuantile975(std::size_t df) {
    if (df == 0) return NAN;
    // The table starts at one degree of freedom, hence the index df - 1.
    if (df <= kT975.size()) return kT975[df - 1];
    const double z = kZ975, n = static_cast<double>(df);
    const double z3 = z * z * z, z5 = z3 * z * z, z7 = z5 * z * z, z9 = z7 * z * z;
    return z + (z3 + z) / (4 * n) + (5 * z5 + 16 * z3 + 3 * z) / (96 * n * n) +
           (3 * z7 + 19 * z5 + 17 * z3 - 15 * z) / (384 * n * n * n) +
           (79 * z9 + 776 * z7 + 1482 * z5 - 1920 * z3 - 945 * z) / (92160 * n * n * n * n);
}

Interval runSpreadInterval(std::uint64_t errors, std::uint64_t sumSq, std::uint64_t runs,
                           std::uint64_t perRun) {
    if (runs < 2 || perRun == 0) return {NAN, NAN};
    const double m = static_cast<double>(runs), n = static_cast<double>(perRun);
    // With equal run sizes the ratio estimator is the mean of the per-run rates e_i/n.
    const double mean = static_cast<double>(errors) / m;
    // Sample variance from the sums alone: runs with 2 and 4 errors give mean 3 and (20 - 2 * 9) /
    // 1 = 2. Rounding can push equal runs just below 0, which the square root must not see.
    const double var = std::max(0.0, (static_cast<double>(sumSq) - m * mean * mean) / (m - 1));
    const double rate = mean / n;
    const double half = tQuantile975(runs - 1) * std::sqrt(var / m) / n;
    return {std::max(0.0, rate - half), std::min(1.0, rate + half)};
}

// q is the error rate of one of the two bits; subtracting q * q avoids counting a symbol with both
// wrong twice. At 0 dB q is about 0.159 and the result about 0.292.
double qpskSymbolErrorRate(double EsNodB) {
    const double q = 0.5 * std::erfc(std::sqrt(std::pow(10.0, EsNodB / 10) / 2));
    return 2 * q - q * q;
}

}  // namespace wfcli
