// Host-like numeric helpers: whole-number and size checks, checked 1-based look-ups,
// rounding halves away from zero, rem/mod with the host's sign rules.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace wf {

// Largest number of elements the host allows in one array.
inline constexpr double kMaxElements = 2147483647.0;

// True for a finite double holding a whole number.
bool isWhole(double x) noexcept;

// A double used as an array size. Fails, in this order, with kNonInteger (NaN, infinite or
// fractional), kMaxSize (above 2147483647) and kNegativeSize (below 0). `what` names the size.
std::size_t toSize(double x, const std::string& what);

// A whole number as text, every digit of it ("%.0f"): a conversion to an integer type would be
// undefined beyond that type's range (1e300, -1e19).
std::string wholeText(double x);

// A double used as a 1-based index into an array of n elements: returns the 0-based position.
// Fails with kNonInteger when not whole, kIndexOutOfRange when outside 1..n.
std::size_t toIndex(double x, std::size_t n, const std::string& what);

// Element of v at the 1-based position given as a double, checked.
template <class T>
const T& at1(const std::vector<T>& v, double index, const std::string& what) {
    return v[toIndex(index, v.size(), what)];
}

// Product of two sizes, refusing a result above the host's element limit (kMaxSize).
std::size_t checkedProduct(std::size_t a, std::size_t b, const std::string& what);

// Rounding halves away from zero.
double roundHalfAway(double x) noexcept;

// rem(x, y): remainder with the sign of x (x - fix(x/y)*y); y == 0 gives x.
double remHost(double x, double y) noexcept;

// mod(x, y): remainder with the sign of y (x - floor(x/y)*y); y == 0 gives x.
double modHost(double x, double y) noexcept;

// Conversion to an unsigned 16-bit integer as the host casts: round halves away from zero,
// clamp to 0..65535, NaN to 0.
unsigned toUint16(double x) noexcept;

}  // namespace wf
