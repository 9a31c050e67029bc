#include <array>
#include <cmath>
#include <string_view>

#include "channel/channel.hpp"
#include "channel/tap_gains.hpp"
#include "core/error.hpp"
#include "core/numeric.hpp"

namespace wf {

namespace {

struct Condition {
    std::string_view model;
    double ED;   // Doppler spread, Hz
    double RER;  // delay between the paths, s
};

// Compared in this order; the first exact match wins.
constexpr std::array<Condition, 4> kConditions = {{
    {"bom", 0.1, 0.0005},
    {"moderado", 0.5, 0.001},
    {"ruim", 1.0, 0.002},
    {"muito_ruim", 5.0, 0.005},
}};

constexpr double kSymbolRate = 19200;
// Standard deviation of the real and imaginary parts of each sinusoid's amplitude,
// sqrt(10^(-3/10)/2): each path has a mean power of -3 dB.
constexpr double kAmplitudeStd = 0.5005932648504533;

const Condition& selectCondition(const std::string& model) {
    for (const Condition& c : kConditions)
        if (model == c.model) return c;
    erro("ERRO! Tipo de canal Watterson invalido.");
}

// A 1 x 20 row of normal draws, checked before use.
std::array<double, detail::kSinusoids> drawRow(Host& host) {
    const RVec v = host.randn(1, detail::kSinusoids);
    if (v.size() != detail::kSinusoids)
        raise(ids::kHostCallback,
              "randn(1, 20) returned " + std::to_string(v.size()) + " values instead of 20.");
    std::array<double, detail::kSinusoids> row;
    for (std::size_t s = 0; s < row.size(); ++s) row[s] = v[s];
    return row;
}

// The host's complex product, without the extra handling of infinities that std::complex
// adds.
cplx times(cplx a, cplx b) {
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

RVec drawColumn(Host& host, std::size_t M) {
    RVec v = host.randn(M, 1);
    if (v.size() != M)
        raise(ids::kHostCallback, "randn(" + std::to_string(M) + ", 1) returned " +
                                      std::to_string(v.size()) + " values.");
    return v;
}

}  // namespace

FadingResult wfFading(Host& host, const CVec& WattersonIn, const VarWatterson& varWatterson,
                      const VarShapping& varShapping) {
    const Condition& cond = selectCondition(varWatterson.model);
    // Restores the caller's generator on every way out, the oversampling refusal included.
    GeneratorLease lease(host, varWatterson.seed);

    const double S = varShapping.oversamplingFactor;
    const double x = cond.RER * kSymbolRate * S;
    if (!(x - std::floor(x) == 0))
        erro("ERRO! Superamostragem incompativel com o atraso entre raios Watterson desejado.");

    const double fs = S * kSymbolRate;
    const double Ts = 1 / fs;
    const std::size_t N = WattersonIn.size();
    const std::size_t D = toSize(roundHalfAway(cond.RER / Ts), "of the path delay in samples");
    const std::size_t M =
        toSize(static_cast<double>(N) + static_cast<double>(D), "of the channel output");

    FadingResult res;
    res.RER = cond.RER;
    res.ED = cond.ED;
    (void)checkedProduct(N, 2, "of raios");
    res.raios = CMat(N, 2);

    for (std::size_t p = 0; p < 2; ++p) {
        const auto a = drawRow(host);
        const auto b = drawRow(host);
        std::array<cplx, detail::kSinusoids> g;
        for (std::size_t s = 0; s < g.size(); ++s)
            g[s] = cplx(kAmplitudeStd * a[s], kAmplitudeStd * b[s]);
        const auto c = drawRow(host);
        std::array<double, detail::kSinusoids> f;
        for (std::size_t s = 0; s < f.size(); ++s) f[s] = (cond.ED * 0.5) * c[s];
        detail::pathGain(g, f, Ts, res.raios.data.data() + p * N, N);
    }

    const RVec u = drawColumn(host, M);
    const RVec v = drawColumn(host, M);
    const double sigma = std::sqrt(0.5 * (1 / std::pow(10.0, varWatterson.EsNodB / 10)));

    // Input sample k reaches output k through path 1 and output k + D through path 2. The three
    // signal columns are written in one pass, each element once.
    const cplx* r1 = res.raios.data.data();
    const cplx* r2 = r1 + N;
    res.WattersonOutAwgnIn.reserve(M);
    res.noise.reserve(M);
    res.AwgnOut.reserve(M);
    for (std::size_t k = 0; k < M; ++k) {
        const cplx first = k < N ? times(WattersonIn[k], r1[k]) : cplx{};
        const cplx second = k >= D ? times(WattersonIn[k - D], r2[k - D]) : cplx{};
        const cplx faded = first + second;
        const cplx noise(sigma * u[k], sigma * v[k]);
        res.WattersonOutAwgnIn.push_back(faded);
        res.noise.push_back(noise);
        res.AwgnOut.push_back(faded + noise);
    }
    return res;
}

}  // namespace wf
