/*
 * Checks frame alignment and symbol timing against inputs whose right answer is known by
 * construction. The alignment tests draw a seeded random preamble, bury a scaled and shifted copy
 * of it in noise at a chosen sample, and expect that sample back. The scores behind the choice are
 * compared with a slow, literal computation of the same formula. The timing tests use a ramp in
 * which a sample's value tells its position, so a wrong pick is visible. Positions given to and
 * returned by the tested functions count from 1, while vectors here are indexed from 0, hence the
 * many `- 1` terms.
 */
#include "sync/sync.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>

#include "core/error.hpp"
#include "embedded/twister.hpp"
#include "support.hpp"

namespace {

using wf::test::expectError;
using wf::test::kNaN;

using wf::cplx;
using wf::CVec;
namespace ids = wf::ids;

// Training symbols compared per candidate. It also sets the number of candidates, kRef * S, so the
// search covers 512 symbol periods at every sample offset.
constexpr std::size_t kRef = 512;

wf::VarShapping shaping(double S, double P = 6) {
    wf::VarShapping v;
    v.oversamplingFactor = S;
    v.pulseDelay = P;
    return v;
}

// A record whose preamble is `n` random 8-PSK symbols.
wf::Milstd recordWithPreamble(std::size_t n, std::uint32_t seed = 11) {
    // The fixed seed gives the same preamble on every run, so an expected position does not depend
    // on luck.
    wf::TwisterHost h(seed);
    wf::Milstd ms;
    ms.preambleFrame.resize(n);
    // The draw is cut into eight equal steps of phase: 0.3 gives floor(2.4) = 2, a phase of pi/2.
    for (cplx& p : ms.preambleFrame)
        p = std::polar(1.0, std::numbers::pi / 4 * std::floor(8 * h.uniform()));
    return ms;
}

CVec noise(std::size_t n, double sigma, std::uint32_t seed) {
    wf::TwisterHost h(seed);
    CVec x(n);
    // Braces fix the order of the two draws, real part first, so a seed gives the same samples
    // with any compiler.
    for (cplx& v : x) v = {sigma * h.normal(), sigma * h.normal()};
    return x;
}

// Writes g * ref(m) + b at samples k + m*S (k 1-based).
void embed(CVec& x, const CVec& ref, std::size_t k, std::size_t S, cplx g, cplx b) {
    // Nothing here checks the size: x must hold at least k + 511 * S samples. With k = 2 and S = 3
    // the symbols land at x[1], x[4] and so on up to x[1534].
    for (std::size_t m = 0; m < kRef; ++m) x[k - 1 + m * S] = g * ref[m] + b;
}

// The plain computation, kept as the oracle: the window matrix formed, every step as written.
cplx divideParts(cplx a, double d) {
    // A part that is exactly zero stays zero whatever d is. With d = 0, (3, 0) becomes (Inf, 0)
    // and not (Inf, NaN); only (0, 0) gives a NaN, in its real part.
    if (a.imag() == 0) return {a.real() / d, 0.0};
    if (a.real() == 0) return {0.0, a.imag() / d};
    return {a.real() / d, a.imag() / d};
}

// Scores P windows of n samples against y, as a normalized correlation with the mean removed from
// both sides. Column i of X is candidate i + 1: its samples start at x[i] and lie S apart. The
// result has magnitude at most 1, or is NaN for a window with no variation.
CVec plainCorr(const CVec& x, std::size_t S, std::size_t P, const CVec& y) {
    const std::size_t n = y.size();
    wf::CMat X(n, P);
    for (std::size_t i = 0; i < P; ++i)
        for (std::size_t m = 0; m < n; ++m) X(m, i) = x[i + m * S];
    const double inv = 1.0 / static_cast<double>(n);
    cplx rho{};
    for (const cplx& v : y) rho = {rho.real() + v.real(), rho.imag() + v.imag()};
    rho = {rho.real() * inv, rho.imag() * inv};
    CVec r(n);
    // Energy of the reference once its mean is gone. It is the same for all candidates, so it is
    // summed once.
    double er = 0;
    for (std::size_t m = 0; m < n; ++m) {
        r[m] = {y[m].real() - rho.real(), y[m].imag() - rho.imag()};
        const double h = std::hypot(r[m].real(), r[m].imag());
        er += h * h;
    }
    CVec c(P);
    for (std::size_t i = 0; i < P; ++i) {
        double sr = 0, si = 0;
        for (std::size_t m = 0; m < n; ++m) {
            sr += X(m, i).real();
            si += X(m, i).imag();
        }
        const double mr = sr * inv, mi = si * inv;
        double ar = 0, ai = 0, e = 0;
        for (std::size_t m = 0; m < n; ++m) {
            const double wr = X(m, i).real() - mr, wi = X(m, i).imag() - mi;
            // The two sums build conj(w) * r, so the phase of the score is the phase from the
            // window to the reference.
            ar += wr * r[m].real() + wi * r[m].imag();
            ai += wr * r[m].imag() - wi * r[m].real();
            const double h = std::hypot(wr, wi);
            e += h * h;
        }
        // The two norms are divided out one after the other. A constant window with an exact mean
        // has e = 0 and a zero sum, so the first division is 0/0 and the score becomes NaN.
        cplx v = divideParts(divideParts({ar, ai}, std::sqrt(e)), std::sqrt(er));
        const double mag = std::hypot(v.real(), v.imag());
        // Rounding can push a perfect match just above 1, which is scaled back here. A NaN
        // magnitude fails the comparison and stays NaN.
        if (mag > 1) v = divideParts(v, mag);
        c[i] = v;
    }
    return c;
}

CVec training(const wf::Milstd& ms) {
    // The preamble must have at least kRef symbols; any beyond those take no part in the
    // alignment.
    return CVec(ms.preambleFrame.begin(), ms.preambleFrame.begin() + kRef);
}

CVec scores(const CVec& x, std::size_t S, const wf::Milstd& ms) {
    // The braces hold the input, the distance between samples of a window, the number of windows
    // and the samples per window.
    return wf::corr({x, S, kRef * S, kRef}, training(ms));
}

void expectSameCoefficients(const CVec& fast, const CVec& plain) {
    ASSERT_EQ(fast.size(), plain.size());
    for (std::size_t i = 0; i < fast.size(); ++i) {
        // Where the plain score is undefined the fast one must be too, but not with the NaN in the
        // same part. Elsewhere an absolute bound is enough, because scores do not exceed 1 in
        // magnitude.
        if (std::isnan(plain[i].real()) || std::isnan(plain[i].imag())) {
            EXPECT_TRUE(std::isnan(std::abs(fast[i]))) << "candidate " << i + 1;
            continue;
        }
        EXPECT_NEAR(fast[i].real(), plain[i].real(), 1e-12) << "candidate " << i + 1;
        EXPECT_NEAR(fast[i].imag(), plain[i].imag(), 1e-12) << "candidate " << i + 1;
    }
}

TEST(FrameAlign, CoefficientsMatchThePlainComputation) {
    const wf::Milstd ms = recordWithPreamble(600);
    for (std::size_t S : {1u, 2u, 3u, 5u}) {
        CVec x = noise(1100 * S, 0.7, 3 + S);
        embed(x, ms.preambleFrame, 7 * S + 2, S, {0.3, -1.2}, {4.0, 1e3});
        // The three disturbances stay clear of the embedded symbols, which run from x[7S + 1] to
        // x[518S + 1]. For S = 1 that is 8 to 519, with the outlier at 5, the zeros from 600 and
        // the NaN at 900.
        x[5] = {1e6, -3e5};                                         // a large outlier
        for (std::size_t k = 600 * S; k < 608 * S; ++k) x[k] = {};  // a quiet stretch
        x[900 * S] = {kNaN, 0};  // spoils only the windows that hold it
        const CVec fast = scores(x, S, ms);
        expectSameCoefficients(fast, plainCorr(x, S, kRef * S, training(ms)));
        EXPECT_EQ(wf::wfFrameAlign(x, ms, shaping(S)), wf::RVec{7.0 * S + 2}) << "S=" << S;
    }
}

TEST(FrameAlign, CorrHandlesAnyWindowCountAndLength) {
    // Counts that are not a multiple of the stride nor of a vector block, short windows.
    const CVec x = noise(400, 1.0, 21);
    const CVec y = noise(20, 1.0, 22);
    // The longest reach is stride 7 with 100 windows of 20 samples: the last index is 99 + 19 * 7
    // = 232, well inside the 400 samples.
    for (std::size_t stride : {1u, 3u, 7u})
        for (std::size_t count : {1u, 9u, 37u, 100u}) {
            const CVec fast = wf::corr({x, stride, count, y.size()}, y);
            expectSameCoefficients(fast, plainCorr(x, stride, count, y));
        }
    EXPECT_TRUE(wf::corr({x, 3, 0, y.size()}, y).empty());
    const CVec none = wf::corr({CVec{}, 1, 3, 0}, CVec{});  // windows of no samples
    // No windows give an empty result, but three windows of no samples still give three scores,
    // all undefined.
    ASSERT_EQ(none.size(), 3u);
    for (const cplx& v : none) EXPECT_TRUE(std::isnan(std::abs(v)));
}

TEST(FrameAlign, CorrChecksItsSizes) {
    const CVec x = noise(100, 1.0, 1), y = noise(10, 1.0, 2);
    expectError([&] { wf::corr({x, 1, 5, 9}, y); }, ids::kInnerDim);
    // The last index read is (count - 1) + stride * (length - 1), here 10 + 10 * 9 = 100, one past
    // the end.
    expectError([&] { wf::corr({x, 10, 11, 10}, y); }, ids::kIndexOutOfRange);  // x[100]
    EXPECT_NO_THROW(([&] { wf::corr({x, 10, 10, 10}, y); })());  // last read is x[99]
    expectError([&] { wf::corr({x, 0, 1, 10}, y); }, ids::kSizeMismatch);
    expectError([&] { wf::corr({CVec{}, 1, 1, 10}, y); }, ids::kIndexOutOfRange);
}

// g * preamble + b at candidate k scores 1, and a gain or offset on the whole input changes no
// score beyond rounding.
TEST(FrameAlign, ExactMatchScoresOneUnderGainAndOffset) {
    const wf::Milstd ms = recordWithPreamble(2560);
    const std::size_t S = 4, k = 1234;
    CVec x = noise(1023 * S + 50, 0.5, 5);
    embed(x, ms.preambleFrame, k, S, std::polar(2.5, 1.1), {-3.0, 0.25});
    const CVec base = scores(x, S, ms);
    EXPECT_NEAR(std::abs(base[k - 1]), 1.0, 1e-12);
    EXPECT_EQ(wf::wfFrameAlign(x, ms, shaping(S)), wf::RVec{double(k)});

    // The offset is thousands of times larger than the scaled signal, so removing the mean costs
    // digits. That is why the bound below is 1e-9 and not 1e-12.
    const cplx g = std::polar(1e-3, -2.0), b{7.5, -40.0};
    CVec y(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) y[i] = g * x[i] + b;
    const CVec moved = scores(y, S, ms);
    for (std::size_t i = 0; i < base.size(); ++i)
        ASSERT_NEAR(std::abs(moved[i]), std::abs(base[i]), 1e-9) << "candidate " << i + 1;
    EXPECT_EQ(wf::wfFrameAlign(y, ms, shaping(S)), wf::RVec{double(k)});
}

// A reference made of one repeated 64-symbol pattern matches the input at every 64 symbols:
// identical windows, identical top scores, and the earliest candidate wins.
TEST(FrameAlign, TiesGoToTheEarliestCandidate) {
    wf::Milstd ms = recordWithPreamble(kRef);
    // The first 64 symbols are only read here, so each later one copies an original.
    for (std::size_t m = 64; m < kRef; ++m) ms.preambleFrame[m] = ms.preambleFrame[m % 64];
    const std::size_t S = 2;
    CVec x = noise(1023 * S, 0.3, 8);
    for (std::size_t m = 0; 200 + m * S < x.size(); ++m) x[200 + m * S] = ms.preambleFrame[m % 64];
    const CVec c = scores(x, S, ms);
    // Exact equality is meant. 64 symbols are 128 samples, so c[200] and c[328] come from
    // identical windows, and a difference in the last bit could hand the win to a later candidate.
    EXPECT_EQ(std::abs(c[200]), std::abs(c[200 + 64 * S]));
    EXPECT_EQ(std::abs(c[200]), std::abs(c[200 + 3 * 64 * S]));
    EXPECT_EQ(wf::wfFrameAlign(x, ms, shaping(S)), wf::RVec{201});
}

TEST(FrameAlign, UndefinedScoresNeverWin) {
    const wf::Milstd ms = recordWithPreamble(kRef);
    const std::size_t S = 3;
    // All-zero input: every window constant, every score 0/0.
    EXPECT_TRUE(wf::wfFrameAlign(CVec(1023 * S), ms, shaping(S)).empty());
    // A constant input whose mean is exact: the same.
    EXPECT_TRUE(wf::wfFrameAlign(CVec(1023 * S, {3.0, -2.0}), ms, shaping(S)).empty());
    // NaN and Inf samples spoil the windows holding them; the best of the others wins.
    CVec x = noise(1023 * S, 1.0, 9);
    // Candidate 2 reads x[1], x[4], x[7] and so on, so it misses both bad samples. Candidate 1
    // reads x[0] and x[3], and candidate 4 starts at x[3]. The infinity turns into NaN once the
    // infinite mean is subtracted from it.
    embed(x, ms.preambleFrame, 2, S, {1.0, 0.0}, {});
    x[0] = {kNaN, kNaN};
    x[3] = {std::numeric_limits<double>::infinity(), 0};
    const CVec c = scores(x, S, ms);
    EXPECT_TRUE(std::isnan(std::abs(c[0])));
    EXPECT_TRUE(std::isnan(std::abs(c[3])));
    EXPECT_EQ(wf::wfFrameAlign(x, ms, shaping(S)), wf::RVec{2});
}

TEST(FrameAlign, ResultNeverPassesTheCandidates) {
    const wf::Milstd ms = recordWithPreamble(kRef);
    const std::size_t S = 2;
    CVec x = noise(3000 * S, 0.2, 10);
    // The perfect match starts at sample 1033, past the last candidate, 1024. The search must
    // settle for a weaker score inside its range.
    embed(x, ms.preambleFrame, kRef * S + 9, S, {1.0, 0.0}, {});
    const wf::RVec r = wf::wfFrameAlign(x, ms, shaping(S));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_GE(r[0], 1.0);
    EXPECT_LE(r[0], double(kRef * S));
}

TEST(FrameAlign, RefusesShortInputsAndBadFactors) {
    const wf::Milstd ms = recordWithPreamble(kRef);
    for (std::size_t S : {1u, 4u}) {
        // The shortest input accepted: the last candidate starts at index 512S - 1 and reaches
        // 511S further, to 1023S - 1. For S = 4 that is index 4091 of 4092 samples.
        const CVec x = noise(1023 * S, 1.0, 12);
        EXPECT_NO_THROW(([&] { wf::wfFrameAlign(x, ms, shaping(S)); })());
        const CVec shorter(x.begin(), x.end() - 1);
        expectError([&] { wf::wfFrameAlign(shorter, ms, shaping(S)); }, ids::kIndexOutOfRange);
    }
    const CVec x = noise(1023 * 2, 1.0, 13);
    const wf::Milstd shortPreamble = recordWithPreamble(kRef - 1);
    expectError([&] { wf::wfFrameAlign(x, shortPreamble, shaping(2)); }, ids::kIndexOutOfRange);
    // The expected error follows the candidate count 512 * S: 0 leaves nothing to take a maximum
    // of, 0.3 gives 153.6 and -1 gives -512.
    struct Case {
        double S;
        const char* id;
    } cases[] = {
        {0, ids::kMinMaxEmpty},  {0.5, ids::kNonInteger},  // 256 candidates, half indices
        {0.3, ids::kNonInteger}, {-1, ids::kNegativeSize},     {kNaN, ids::kNonInteger},
        {1e10, ids::kMaxSize},   {4e6, ids::kIndexOutOfRange},  // a whole count, but the input is
                                                                // far too short
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.S);
        expectError([&] { wf::wfFrameAlign(x, ms, shaping(c.S)); }, c.id);
    }
    // With no candidate the training sequence is still read first.
    expectError([&] { wf::wfFrameAlign(CVec{}, shortPreamble, shaping(0)); },
                ids::kIndexOutOfRange);
    // With a full preamble that read succeeds, and the error is the empty search, even though the
    // input is empty too.
    expectError([&] { wf::wfFrameAlign(CVec{}, ms, shaping(0)); }, ids::kMinMaxEmpty);
}

// ---- Symbol timing ----

CVec ramp(std::size_t n) {
    // Each value is its own 1-based position, with the imaginary part negated. No sample is zero,
    // so a real pick cannot be mistaken for the zeros read past the end.
    CVec x(n);
    for (std::size_t i = 0; i < n; ++i) x[i] = {double(i + 1), -double(i + 1)};
    return x;
}

TEST(SymbolTiming, CountsTheSymbolsBetweenTheFilterDelays) {
    struct Case {
        double S, P;
        std::size_t K, e;  // N = K*S + 2G + e gives K + ceil(e/S) symbols
    } cases[] = {{4, 6, 1, 0}, {4, 6, 10, 0}, {4, 6, 10, 1}, {4, 6, 10, 3}, {4, 6, 10, 4},
                 {5, 6, 7, 9}, {1, 0, 5, 0},  {3, 2, 1, 2},  {2, 1, 6, 1}};
    for (const Case& c : cases) {
        const auto S = static_cast<std::size_t>(c.S);
        // The filter delay in samples, 2 * P * S: 48 for S = 4 and P = 6. It is taken off twice
        // when symbols are counted.
        const auto G = static_cast<std::size_t>(2 * c.P * c.S);
        const std::size_t N = c.K * S + 2 * G + c.e;
        // Integer form of K + ceil(e / S). For S = 5, K = 7 and e = 9 it gives 7 + 13 / 5 = 9
        // symbols.
        const std::size_t L = c.K + (c.e + S - 1) / S;
        const CVec x = ramp(N);
        // The count must not depend on F. Starting at N leaves just the first pick inside the
        // input; the rest must be zeros.
        for (double F : {1.0, 2.0, double(G + 1), double(N)}) {
            const CVec out = wf::wfSymbolTiming(x, F, shaping(c.S, c.P)).out;
            ASSERT_EQ(out.size(), L) << "S=" << c.S << " P=" << c.P << " N=" << N;
            for (std::size_t m = 0; m < L; ++m) {
                const std::size_t p = static_cast<std::size_t>(F) + m * S;  // 1-based
                EXPECT_EQ(out[m], p <= N ? x[p - 1] : cplx{}) << "F=" << F << " m=" << m;
            }
        }
    }
}

TEST(SymbolTiming, StatedExamples) {
    // N = 2G + 1: one symbol, the sample at FrameStartSample.
    const CVec x = ramp(49);
    EXPECT_EQ(wf::wfSymbolTiming(x, 7, shaping(4, 3)).out, CVec{x[6]});
    // F = 1, S = 4, P = 0, N = 10: x(1), x(5), x(9).
    const CVec y = ramp(10);
    EXPECT_EQ(wf::wfSymbolTiming(y, 1, shaping(4, 0)).out, (CVec{y[0], y[4], y[8]}));
    // From F = 7 the last two picks (11 and 15) fall past the end and read zeros.
    EXPECT_EQ(wf::wfSymbolTiming(y, 7, shaping(4, 0)).out, (CVec{y[6], {}, {}}));
}

TEST(SymbolTiming, RefusesWhatCannotBePicked) {
    const CVec x = ramp(100);
    struct Case {
        const CVec* in;
        double F, S, P;
        const char* id;
    } cases[] = {
        {&x, 1, 4, 12.5, ids::kIndexOutOfRange},  // N = 2G: no symbol
        {&x, 1, 0, 6, ids::kIndexOutOfRange},     // S = 0: no symbol
        {&x, 2.5, 4, 1, ids::kNonInteger},
        {&x, kNaN, 4, 1, ids::kNonInteger},
        {&x, 0, 4, 1, ids::kIndexOutOfRange},
        {&x, -3, 4, 1, ids::kIndexOutOfRange},
        {&x, 1, 4, 0.3, ids::kNonInteger},      // G = 2.4
        {&x, 1, 4, -1, ids::kIndexOutOfRange},  // G + 1 below 1
        {&x, 1, 2.5, 0, ids::kNonInteger},
        {&x, 1, kNaN, 1, ids::kNonInteger},
        {&x, 1e12, 4, 1, ids::kMaxSize},  // a zero extension past the host's limit
        {&x, std::numeric_limits<double>::infinity(), 4, 1, ids::kNonInteger},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "F=" << c.F << " S=" << c.S << " P=" << c.P);
        expectError([&] { wf::wfSymbolTiming(*c.in, c.F, shaping(c.S, c.P)); }, c.id);
    }
    // Absurd factors end in an error, never a crash.
    for (double S : {1e300, -1.0, -4.0, 1e18}) {
        SCOPED_TRACE(S);
        expectError([&] { wf::wfSymbolTiming(x, 1, shaping(S, 0)); }, ids::kIndexOutOfRange);
    }
    expectError([&] { wf::wfSymbolTiming(CVec{}, 1, shaping(4, 0)); }, ids::kIndexOutOfRange);
}

}  // namespace
