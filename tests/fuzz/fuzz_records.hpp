// Waveform records for the fuzz targets: the setup's own, or a small one whose sizes and tables
// agree with each other, then tampered field by field.
//
// A record built at random would almost always fail the first size check of a block; these
// records are consistent by construction, so most inputs reach the block's work, and the
// tampering (at most a few fields per input) then probes each check on its own: a table entry
// out of range, a length one off, a fraction or NaN in a size, an array emptied.
#pragma once

#include <array>
#include <cmath>
#include <complex>
#include <cstddef>
#include <numeric>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/error.hpp"
#include "fuzz_input.hpp"
#include "sender/sender.hpp"
#include "setup/records.hpp"
#include "setup/schema.hpp"
#include "setup/setup.hpp"

namespace wf::fuzz {

// The setup's record for one of four small settings (ultrashort or short, K = 7 or 9, one
// superframe, no TLC blocks), built once and kept.
inline const Milstd& setupRecord(std::size_t which) {
    static std::array<std::optional<Milstd>, 4> cache;
    std::optional<Milstd>& m = cache[which % 4];
    if (!m) {
        VarMilstd v;
        v.modointer = which % 2 == 0 ? "ultrashort" : "short";
        v.codLength = which / 2 % 2 == 0 ? 7 : 9;
        m = wfSetup(v);
    }
    return *m;
}

// A Zadoff-Chu sequence of length n (root coprime to n): a perfect periodic autocorrelation.
inline CVec zadoffChu(std::size_t n, std::size_t root) {
    while (std::gcd(root, n) != 1) ++root;
    CVec z(n);
    const double N = static_cast<double>(n), u = static_cast<double>(root);
    for (std::size_t k = 0; k < n; ++k) {
        const double kk = static_cast<double>(k);
        const double phase = -std::numbers::pi * u * kk * (kk + static_cast<double>(n % 2)) / N;
        z[k] = cplx(std::cos(phase), std::sin(phase));
    }
    return z;
}

// The divisors of n, in increasing order.
inline std::vector<std::size_t> divisors(std::size_t n) {
    std::vector<std::size_t> d;
    for (std::size_t k = 1; k <= n; ++k)
        if (n % k == 0) d.push_back(k);
    return d;
}

// Fisher-Yates shuffle of 0..n-1 (plus `offset`) under the generator.
inline RVec permutation(Gen& g, std::size_t n, double offset) {
    RVec p(n);
    for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<double>(i) + offset;
    for (std::size_t i = n; i > 1; --i) std::swap(p[i - 1], p[g.below(i)]);
    return p;
}

// Points of the unit circle at multiples of an eighth of a turn, chosen by the generator.
inline CVec pskSymbols(Gen& g, std::size_t n) {
    CVec v(n);
    for (cplx& z : v) {
        const double a = std::numbers::pi / 4 * static_cast<double>(g.below(8));
        z = cplx(std::cos(a), std::sin(a));
    }
    return v;
}

// The probe fields of a record: a base of `period` symbols with a perfect periodic
// autocorrelation repeated to `length` symbols, and the same started `shift` entries later.
inline void setProbe(Milstd& m, std::size_t period, std::size_t length, std::size_t shift,
                     std::size_t root) {
    const CVec base = zadoffChu(period, root);
    m.probeFrame.resize(length);
    m.probeShiftFrame.resize(length);
    for (std::size_t i = 0; i < length; ++i) {
        m.probeFrame[i] = base[i % period];
        m.probeShiftFrame[i] = base[(i + shift) % period];
    }
    m.probeLength = static_cast<double>(length);
}

// A small consistent record: a code of one or two polynomials of up to ten taps, blocks of at
// most 96 data bits, 1..4 bits per symbol, a data frame that divides the block, a preamble of
// up to 48 symbols and a probe of 3..32 symbols with a perfect periodic autocorrelation.
inline Milstd smallRecord(Input& in) {
    struct CodeChoice {
        RVec polys;
        RVec mask;
    };
    static const std::array<CodeChoice, 8> kCodes = {{
        {{133, 171}, {1, 1, 1, 0, 0, 1}},
        {{561, 753}, {1, 1, 1, 0, 1, 0}},
        {{7, 5}, {1, 1}},
        {{5, 7}, {1, 1, 1, 0}},
        {{15, 17}, {1, 1}},
        {{23, 35}, {1, 1, 0, 1}},
        {{133}, {1, 1}},
        {{171, 133}, {1, 1, 1, 1}},
    }};
    Milstd m;
    Gen g = in.gen();
    m.symbolRate = 19200;
    m.codeRate = in.oneIn(16) ? 1.0 : 0.75;
    m.repFactor = in.pick({1.0, 1.0, 1.0, 2.0, 3.0});
    if (in.oneIn(4)) {
        // A code of the input's own: octal entries, a mask of whole periods of 0/1.
        const std::size_t P = in.between(1, 2);
        for (std::size_t p = 0; p < P; ++p) m.genPolinomials.push_back(in.whole(1, 777));
        const std::size_t rows = P * static_cast<std::size_t>(m.repFactor);
        m.puncturingMask = in.wholes(rows * in.between(1, 4), 0, 1, true);
    } else {
        const CodeChoice& c = kCodes[in.below(kCodes.size())];
        m.genPolinomials = c.polys;
        m.puncturingMask = c.mask;
        if (m.repFactor > 1) {
            // Each period of the mask covers the R copies of the polynomial set.
            RVec mask;
            const std::size_t P = c.polys.size();
            for (std::size_t s = 0; s < c.mask.size() / P; ++s)
                for (std::size_t r = 0; r < static_cast<std::size_t>(m.repFactor); ++r)
                    for (std::size_t p = 0; p < P; ++p) mask.push_back(c.mask[s * P + p]);
            m.puncturingMask = mask;
        }
    }
    std::size_t taps = 7;
    try {
        taps = octalToTaps(m.genPolinomials).cols;
    } catch (const Error&) {
    }
    const std::size_t N = in.between(std::max<std::size_t>(taps, 2) - 1, 96);
    m.inputBitsPerInter = static_cast<double>(N);
    m.codLength = in.whole(1, static_cast<long>(N) + 1);

    // The coded block length the encoder gives: ceil(N * R * P * kept / L).
    const std::size_t rows = m.genPolinomials.size() * static_cast<std::size_t>(m.repFactor);
    const std::size_t L = m.puncturingMask.size();
    std::size_t kept = 0;
    for (double b : m.puncturingMask) kept += b == 1;
    std::size_t T = 2 * N;
    if (rows > 0 && L > 0 && L % rows == 0 && kept > 0) T = (N * rows * kept + L - 1) / L;
    if (T == 0) T = 2;
    m.interLength = static_cast<double>(T);
    m.dataFramesPerInter = 1;
    if (in.flag()) {
        m.interTable = permutation(g, T, 1);
    } else {
        // The setup's rule, mod(i*d, T) + 1, with d coprime to T.
        std::size_t d = in.between(1, T);
        while (std::gcd(d, T) != 1) ++d;
        m.interIncrement = static_cast<double>(d);
        m.interTable.resize(T);
        for (std::size_t i = 0; i < T; ++i) m.interTable[i] = static_cast<double>(i * d % T + 1);
    }

    // Bits per symbol dividing the block, and a data frame dividing the block's symbols.
    const std::size_t blockBits = m.codeRate == 1 ? N : T;
    std::vector<std::size_t> bitChoices;
    for (std::size_t b = 1; b <= 4; ++b)
        if (blockBits % b == 0) bitChoices.push_back(b);
    const std::size_t b = bitChoices[in.below(bitChoices.size())];
    m.bitsToSym = static_cast<double>(b);
    const std::vector<std::size_t> frames = divisors(blockBits / b);
    const std::size_t U = frames[in.below(frames.size())];
    m.dataLength = static_cast<double>(U);

    const std::size_t points = std::size_t{1} << b;
    if (b <= 3) {
        // Symbol values on every (8 / points)-th point of 8-PSK; the receiver decides among the
        // `points` points of the circle and maps point k back to its symbol value.
        for (int k = 0; k < 8; ++k)
            m.constellation.push_back(std::polar(1.0, std::numbers::pi / 4 * k));
        const RVec order = permutation(g, points, 0);
        m.mapper.resize(points);
        m.demapper.resize(points);
        for (std::size_t s = 0; s < points; ++s) {
            const auto k = static_cast<std::size_t>(order[s]);
            m.mapper[s] = static_cast<double>(k * (8 / points));
            m.demapper[k] = static_cast<double>(s);
        }
        m.scrambler = in.wholes(U, 0, 7, true);
    } else {
        for (int re = -3; re <= 3; re += 2)
            for (int im = -3; im <= 3; im += 2)
                m.constellation.push_back(cplx(re, im) / std::sqrt(10.0));
        m.mapper = permutation(g, points, 0);
        m.demapper.resize(points);
        for (std::size_t s = 0; s < points; ++s)
            m.demapper[static_cast<std::size_t>(m.mapper[s])] = static_cast<double>(s);
        m.scrambler = in.wholes(U, 0, 15, true);
    }

    m.preambleFrame = pskSymbols(g, in.between(0, 48));
    m.preambleLength = static_cast<double>(m.preambleFrame.size());
    const std::size_t period = in.between(2, 16);
    const std::size_t length = period + in.between(1, period);
    const std::size_t shift = in.below(period);
    setProbe(m, period, length, shift, in.between(1, 15));
    return m;
}

// The setup's record once in `setupOneIn` inputs, else a small one.
inline Milstd record(Input& in, unsigned setupOneIn = 4) {
    if (in.oneIn(setupOneIn)) return setupRecord(in.below(4));
    return smallRecord(in);
}

// A new value for a size or whole-number field: bounded near the old one, or an odd value.
inline double tamperNumber(Input& in, double x) {
    switch (in.byte() % 8) {
        case 0:
        case 1:
            return in.odd();
        case 2:
            return x + static_cast<double>(static_cast<int>(in.byte() % 5) - 2);
        case 3:
            return x * 2;
        case 4:
            return x / 2;
        case 5:
            return 0;
        case 6:
            return -x;
        default:
            return in.size(std::isfinite(x) && std::fabs(x) < 4096 ? 2 * std::fabs(x) + 8 : 64);
    }
}

// A changed table: emptied, grown or cut, an entry replaced (odd, one off, out of range, a copy
// of another entry), two entries swapped, or a fresh array.
inline void tamperReals(Input& in, RVec& v) {
    const std::size_t n = v.size();
    switch (in.byte() % 6) {
        case 0:
            v.clear();
            break;
        case 1: {
            const std::size_t k = in.between(1, 3);
            if (in.flag())
                v.resize(n > k ? n - k : 0);
            else
                for (std::size_t i = 0; i < k; ++i) v.push_back(in.whole(-1, 2 * n + 1));
            break;
        }
        case 2:
            if (n > 0) {
                double& e = v[in.below(n)];
                e = tamperNumber(in, e);
            }
            break;
        case 3:
            if (n > 0) v[in.below(n)] = in.whole(-1, static_cast<long>(n) + 1);
            break;
        case 4:
            if (n > 1) v[in.below(n)] = v[in.below(n)];
            break;
        default:
            v = in.reals(in.below(2 * n + 4));
            break;
    }
}

inline void tamperComplexes(Input& in, CVec& v) {
    const std::size_t n = v.size();
    switch (in.byte() % 5) {
        case 0:
            v.clear();
            break;
        case 1: {
            const std::size_t k = in.between(1, 3);
            if (in.flag())
                v.resize(n > k ? n - k : 0);
            else
                for (std::size_t i = 0; i < k; ++i) v.push_back(in.complexReal());
            break;
        }
        case 2:
            if (n > 0) {
                cplx& z = v[in.below(n)];
                z = in.flag() ? cplx(in.odd(), z.imag()) : cplx(z.real(), in.odd());
            }
            break;
        case 3:
            if (n > 0) v[in.below(n)] *= in.pick({0.0, -1.0, 1.0000001, 1e300});
            break;
        default:
            v = in.complexes(in.below(2 * n + 4));
            break;
    }
}

// One field of the record changed as its type allows: a number near the old one or odd, a
// table emptied, resized or with an entry changed. Three numbers that no block uses as a size
// get values of their own: any real for the symbol rate and the interleaver step, and for the
// code rate the uncoded 1 or another rate.
template <class F>
void tamperField(Input& in, Milstd& m, const F&) {
    auto& value = m.*F::member;
    using T = std::remove_cvref_t<decltype(value)>;
    if constexpr (std::is_same_v<T, double>) {
        if constexpr (F::member == &Milstd::codeRate)
            value = in.pick({1.0, 0.5, 0.0});
        else if constexpr (F::member == &Milstd::symbolRate || F::member == &Milstd::interIncrement)
            value = in.real();
        else
            value = tamperNumber(in, value);
    } else if constexpr (std::is_same_v<T, RVec>) {
        tamperReals(in, value);
    } else {
        static_assert(std::is_same_v<T, CVec>);
        tamperComplexes(in, value);
    }
}

// Up to `most` changes, each to one field of the record's schema chosen by the input.
inline void tamper(Input& in, Milstd& m, std::size_t most = 3) {
    constexpr std::size_t fields = schema::fieldCount<decltype(schema::kMilstd)>;
    const std::size_t changes = in.below(most + 1);
    for (std::size_t c = 0; c < changes; ++c)
        schema::atField(schema::kMilstd, in.below(fields),
                        [&](const auto& field) { tamperField(in, m, field); });
}

}  // namespace wf::fuzz
