/*
 * Builds a fading gain by convolving white Gaussian draws with a short Gaussian filter at a low
 * rate and interpolating the result up to the output rate. The channel function makes two such
 * gains, multiplies the input by each, adds the second product D samples late and then adds noise.
 * Both functions take their numbers from one host stream, so the order of the randn calls decides
 * the result for a given seed.
 */
#include "channel/gaussian_doppler.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "core/error.hpp"
#include "core/numeric.hpp"

namespace wf {

CVec gaussianPathGain(Host& host, double sigma, double sampleRate, double power, std::size_t n) {
    // Written as negated comparisons so that NaN is refused too.
    if (!(sigma > 0) || !std::isfinite(sigma) || !(sampleRate > 0) || !std::isfinite(sampleRate) ||
        !(power >= 0) || !std::isfinite(power))
        raise(ids::kBadArgument,
              "gaussianPathGain: sigma and the sample rate must be finite and > 0, the power "
              "finite and >= 0.");
    // Must come before n - 1 below, which would wrap around for zero; nothing is drawn.
    if (n == 0) return {};
    // Never sampled faster than the output itself.
    const double rate = std::min(kRatePerSigma * sigma, sampleRate);
    const double step = rate / sampleRate;  // low-rate samples per output sample
    // The filter's time spread is 1 / (2 sqrt(2) pi sigma) seconds.
    const double spread = rate / (2 * std::numbers::sqrt2 * std::numbers::pi * sigma);
    // At the full 64 sigma rate the spread is about 7.2 low-rate samples, so span is 29 and the
    // filter has 59 taps.
    const auto span = static_cast<std::size_t>(std::ceil(kFilterSpan * spread));
    RVec h(2 * span + 1);
    double energy = 0;
    for (std::size_t m = 0; m < h.size(); ++m) {
        const double t = 2 * std::numbers::pi * sigma *
                         (static_cast<double>(m) - static_cast<double>(span)) / rate;
        h[m] = std::exp(-t * t);
        energy += h[m] * h[m];
    }
    // Complex white draws of unit power: each part of variance 1/2.
    const double scale = std::sqrt(power / (2 * energy));
    for (double& v : h) v *= scale;

    // The 4 extra samples cover the interpolation's neighbours: with n = 5 and step = 0.5, low is
    // 6 and the last output (t = 3) reads g[2] to g[5].
    const std::size_t low = checkedProduct(
        1, static_cast<std::size_t>(std::ceil(static_cast<double>(n - 1) * step)) + 4,
        "of the fading generator's low-rate samples");
    const std::size_t draws = low + 2 * span;
    const RVec re = host.randn(draws, 1), im = host.randn(draws, 1);
    if (re.size() != draws || im.size() != draws)
        raise(ids::kHostCallback, "randn returned fewer values than the fading generator needs.");
    CVec g(low);
    for (std::size_t k = 0; k < low; ++k) {
        double sr = 0, si = 0;
        for (std::size_t m = 0; m < h.size(); ++m) {
            sr += h[m] * re[k + m];
            si += h[m] * im[k + m];
        }
        g[k] = {sr, si};
    }
    // Output k lies at low-rate time 1 + k * step, between g[j] and g[j + 1].
    CVec out(n);
    for (std::size_t k = 0; k < n; ++k) {
        const double t = 1 + static_cast<double>(k) * step;
        const auto j = static_cast<std::size_t>(t);
        const double u = t - static_cast<double>(j);
        const cplx p0 = g[j - 1], p1 = g[j], p2 = g[j + 1], p3 = g[j + 2];
        // Cubic through p1 at u = 0 and p2 at u = 1.
        out[k] =
            p1 + 0.5 * u *
                     (p2 - p0 +
                      u * (2.0 * p0 - 5.0 * p1 + 4.0 * p2 - p3 + u * (3.0 * (p1 - p2) + p3 - p0)));
    }
    return out;
}

FadingResult gaussianFading(Host& host, const CVec& WattersonIn, const VarWatterson& varWatterson,
                            const VarShapping& varShapping) {
    const WattersonPaths p = wattersonPaths(varWatterson.model, varShapping);
    // Taken after the model and oversampling are checked, so a refusal there leaves the generator
    // untouched.
    GeneratorLease lease(host, varWatterson.seed);
    const std::size_t N = WattersonIn.size(), D = p.delay;
    const std::size_t M = N + D;
    if (M < N) raise(ids::kOutOfMemory, "gaussianFading: the channel output is too long.");
    FadingResult res;
    res.ED = p.ED;
    res.RER = p.RER;
    const double sigmaHz = p.ED / 2;
    const CVec g1 = gaussianPathGain(host, sigmaHz, p.sampleRate, p.pathPower, N);
    const CVec g2 = gaussianPathGain(host, sigmaHz, p.sampleRate, p.pathPower, N);
    const RVec u = host.randn(M, 1), v = host.randn(M, 1);
    if (u.size() != M || v.size() != M)
        raise(ids::kHostCallback, "randn returned fewer values than the channel's noise needs.");
    // Half the noise power goes to each part: 20 dB gives variance 0.01, so 0.005 per part.
    const double sigma = std::sqrt(0.5 * (1 / std::pow(10.0, varWatterson.EsNodB / 10)));
    res.raios = CMat(N, 2);
    std::copy(g1.begin(), g1.end(), res.raios.data.begin());
    std::copy(g2.begin(), g2.end(), res.raios.data.begin() + static_cast<std::ptrdiff_t>(N));
    res.WattersonOutAwgnIn.assign(M, cplx{});
    res.noise.resize(M);
    res.AwgnOut.resize(M);
    for (std::size_t k = 0; k < M; ++k) {
        cplx y{};
        if (k < N) y += g1[k] * WattersonIn[k];
        // k >= D keeps the unsigned difference from wrapping. With N = 3 and D = 2, outputs 0 and
        // 1 hold path 1 alone, 2 both, 3 and 4 path 2 alone.
        if (k >= D && k - D < N) y += g2[k - D] * WattersonIn[k - D];
        res.WattersonOutAwgnIn[k] = y;
        res.noise[k] = sigma * cplx(u[k], v[k]);
        res.AwgnOut[k] = y + res.noise[k];
    }
    return res;
}

}  // namespace wf
