// Decoding of fuzz bytes into the values the blocks take: field values, sizes, names and arrays.
//
// Every read is defined however many bytes are left (an exhausted input reads as zeros), so any
// byte string decodes to one call. Sizes are always bounded by the caller's cap: the odd values
// offered for a size (NaN, infinities, fractions, negatives, 2^31 and beyond) are ones the
// core must refuse, never a valid but enormous size, so that the core's own checks are what is
// exercised and every input stays cheap. Long arrays come from a small generator seeded by the
// input, with a few elements the input places itself.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "core/types.hpp"

namespace wf::fuzz {

// Stops the run with a message: a property of a block's result that must hold did not.
#define WF_FUZZ_CHECK(cond)                                                                       \
    do {                                                                                          \
        if (!(cond)) {                                                                            \
            std::fprintf(stderr, "%s:%d: fuzz property failed: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                         \
        }                                                                                         \
    } while (0)

// Values that a whole-number field or a size must be refused for, or must handle: none of them
// is a valid size above a few units, so none can make a block allocate much.
inline constexpr std::array<double, 24> kOddValues = {
    std::numeric_limits<double>::quiet_NaN(),
    std::numeric_limits<double>::infinity(),
    -std::numeric_limits<double>::infinity(),
    -0.0,
    -1.0,
    -2.5,
    0.5,
    1.5,
    2.25,
    0.9999999999999999,
    1.0000000000000002,
    4.9e-324,
    1e-300,
    2147483647.5,
    2147483648.0,  // 2^31: one past the host's element limit
    4294967296.0,
    4294967297.0,
    9007199254740993.0,  // rounds to 2^53
    9.223372036854775807e18,
    1.8446744073709552e19,
    1e19,
    -1e19,
    1e300,
    std::numeric_limits<double>::max(),
};

// A small deterministic generator (splitmix64) for the bulk of long arrays.
class Gen {
  public:
    explicit Gen(std::uint64_t seed) : s_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (s_ += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(next() % n); }
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }  // [0, 1)
    // Roughly normal: a sum of four uniforms, centred and scaled to unit variance.
    double normal() {
        double s = 0;
        for (int i = 0; i < 4; ++i) s += uniform();
        return (s - 2.0) * std::sqrt(3.0);
    }
    // Two normal draws as one complex number, real part first.
    cplx complexNormal(double scale = 1.0) {
        const double re = normal() * scale;
        const double im = normal() * scale;
        return {re, im};
    }

  private:
    std::uint64_t s_;
};

class Input {
  public:
    Input(const std::uint8_t* data, std::size_t size) : p_(data), n_(size) {}

    std::size_t remaining() const { return n_; }

    std::uint8_t byte() {
        if (n_ == 0) return 0;
        --n_;
        return *p_++;
    }
    // Multi-byte values, least significant byte first. Every read of the input is a statement of
    // its own, so that the order of the reads is the same for every compiler.
    std::uint16_t u16() {
        const unsigned lo = byte();
        const unsigned hi = byte();
        return static_cast<std::uint16_t>(lo | (hi << 8));
    }
    std::uint32_t u32() {
        const std::uint32_t lo = u16();
        const std::uint32_t hi = u16();
        return lo | (hi << 16);
    }
    std::uint64_t u64() {
        const std::uint64_t lo = u32();
        const std::uint64_t hi = u32();
        return lo | (hi << 32);
    }
    // A complex number of two reals, real part first.
    cplx complexReal() {
        const double re = real();
        const double im = real();
        return {re, im};
    }
    bool flag() { return (byte() & 1) != 0; }
    // True once in `n` on average (n >= 1).
    bool oneIn(unsigned n) { return byte() % n == 0; }

    // 0 .. n-1 (0 when n is 0); uses two bytes when n is above 256.
    std::size_t below(std::size_t n) {
        if (n <= 1) return 0;
        const std::size_t v = n <= 256 ? byte() : u16();
        return v % n;
    }
    std::size_t between(std::size_t lo, std::size_t hi) {
        return hi <= lo ? lo : lo + below(hi - lo + 1);
    }
    template <class T>
    T pick(std::initializer_list<T> choices) {
        return *(choices.begin() + below(choices.size()));
    }

    double odd() { return kOddValues[below(kOddValues.size())]; }
    // The eight bytes of a double as they come: any bit pattern, NaN payloads and subnormals too.
    double raw() {
        const std::uint64_t bits = u64();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }

    // A whole number in lo..hi most of the time; otherwise one past either end, or an odd value.
    double whole(long lo, long hi) {
        const std::uint8_t kind = byte();
        if (kind < 224) return static_cast<double>(lo + static_cast<long>(below(hi - lo + 1)));
        if (kind < 232) return static_cast<double>(lo - 1);
        if (kind < 240) return static_cast<double>(hi + 1);
        return odd();
    }
    // A size field: 0..cap, with the odd values a size has to be refused for.
    double size(std::size_t cap) { return whole(0, static_cast<long>(cap)); }
    // One of the given values most of the time (a field with a fixed set), else an odd value.
    double oneOf(std::initializer_list<double> valid) { return byte() < 224 ? pick(valid) : odd(); }
    // A real number of any kind, for fields that are not sizes (rates, dB, factors).
    double real() {
        switch (byte() % 8) {
            case 0:
                return odd();
            case 1:
                return raw();
            case 2:
                return static_cast<double>(static_cast<std::int8_t>(byte()));
            case 3:
                return static_cast<double>(static_cast<std::int16_t>(u16())) / 64.0;
            default:
                return static_cast<double>(static_cast<std::int32_t>(u32())) / 65536.0;
        }
    }

    // One of the valid names, or a near miss: case, padding, truncation, an embedded NUL, junk.
    std::string name(std::initializer_list<const char*> valid) {
        std::string s = pick(valid);
        switch (byte() % 16) {
            case 0:
                if (!s.empty()) s[0] = static_cast<char>(s[0] ^ 0x20);
                break;
            case 1:
                s += ' ';
                break;
            case 2:
                if (!s.empty()) s.pop_back();
                break;
            case 3:
                s.push_back('\0');
                break;
            case 4:
                s.clear();
                break;
            case 5: {
                const std::size_t n = below(12);
                s.clear();
                for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(byte()));
                break;
            }
            default:
                break;
        }
        return s;
    }

    // A generator seeded from the input.
    Gen gen() { return Gen(u64()); }

    // n real values: generated (normal, scaled), read one by one from the input, or constant;
    // then up to three elements replaced by odd values.
    RVec reals(std::size_t n) {
        RVec v(n);
        const std::uint8_t mode = byte() % 4;
        if (mode == 0 || mode == 1) {
            Gen g = gen();
            const double scale = mode == 0 ? 1.0 : pick({1e-300, 1e-8, 1e8, 1e300});
            for (double& x : v) x = g.normal() * scale;
        } else if (mode == 2) {
            for (double& x : v) x = real();
        } else {
            std::fill(v.begin(), v.end(), real());
        }
        sprinkle(v);
        return v;
    }

    // n whole numbers in lo..hi from a seeded generator; unless `clean`, up to three of them
    // replaced by out-of-range or odd values placed by the input.
    RVec wholes(std::size_t n, long lo, long hi, bool clean = false) {
        RVec v(n);
        Gen g = gen();
        for (double& x : v) x = static_cast<double>(lo + static_cast<long>(g.below(hi - lo + 1)));
        const std::size_t k = clean ? 0 : byte() % 4;
        for (std::size_t i = 0; i < k && n > 0; ++i) v[below(n)] = whole(lo, hi);
        return v;
    }

    // n complex values: noisy points of an 8-PSK circle, plain noise, read from the input, or
    // constant; then up to three elements replaced by odd parts.
    CVec complexes(std::size_t n) {
        CVec v(n);
        const std::uint8_t mode = byte() % 5;
        if (mode <= 1) {
            Gen g = gen();
            const double noise = pick({0.0, 0.01, 0.3, 1.0});
            for (cplx& z : v) {
                const double a = std::numbers::pi / 4 * static_cast<double>(g.below(8));
                z = cplx(std::cos(a), std::sin(a)) + noise * g.complexNormal();
            }
        } else if (mode == 2) {
            Gen g = gen();
            const double scale = pick({1.0, 1e-300, 1e300, 0.0});
            for (cplx& z : v) z = g.complexNormal(scale);
        } else if (mode == 3) {
            for (cplx& z : v) z = complexReal();
        } else {
            std::fill(v.begin(), v.end(), complexReal());
        }
        const std::size_t k = byte() % 4;
        for (std::size_t i = 0; i < k && n > 0; ++i) {
            cplx& z = v[below(n)];
            z = flag() ? cplx(odd(), z.imag()) : cplx(z.real(), odd());
        }
        return v;
    }

  private:
    void sprinkle(RVec& v) {
        const std::size_t k = byte() % 4;
        for (std::size_t i = 0; i < k && !v.empty(); ++i) v[below(v.size())] = odd();
    }

    const std::uint8_t* p_;
    std::size_t n_;
};

}  // namespace wf::fuzz
