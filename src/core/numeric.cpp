/*
 * Turns doubles into sizes, indices and 16-bit values, and computes remainders, by the host's
 * rules. In toSize and toIndex the isWhole test comes first, so the range tests and casts after it
 * never meet NaN or a fraction. Failures leave through raise with the matching identifier.
 */
#include "core/numeric.hpp"

#include <cmath>
#include <cstdio>

namespace wf {

std::string wholeText(double x) {
    char text[320];
    // Negative zero equals 0 and is replaced, so it prints as 0 rather than -0.
    std::snprintf(text, sizeof text, "%.0f", x == 0 ? 0.0 : x);
    return text;
}

bool isWhole(double x) noexcept {
    return std::isfinite(x) && std::floor(x) == x;
}

std::size_t toSize(double x, const std::string& what) {
    if (!isWhole(x)) raise(ids::kNonInteger, "Size " + what + " must be a finite whole number.");
    if (x > kMaxElements)
        raise(ids::kMaxSize, "Size " + what + " exceeds the maximum of 2147483647 elements.");
    if (x < 0) raise(ids::kNegativeSize, "Size " + what + " must not be negative.");
    return static_cast<std::size_t>(x);
}

std::size_t toIndex(double x, std::size_t n, const std::string& what) {
    if (!isWhole(x)) raise(ids::kNonInteger, "Index into " + what + " must be a whole number.");
    if (x < 1 || x > static_cast<double>(n))
        raise(ids::kIndexOutOfRange, "Index " + wholeText(x) + " is outside 1.." +
                                         std::to_string(n) + " of " + what + ".");
    return static_cast<std::size_t>(x) - 1;
}

std::size_t checkedProduct(std::size_t a, std::size_t b, const std::string& what) {
    // Dividing the limit tests the product without forming it, so a * b cannot wrap.
    if (a != 0 && b > static_cast<std::size_t>(kMaxElements) / a)
        raise(ids::kMaxSize, "Size " + what + " exceeds the maximum of 2147483647 elements.");
    return a * b;
}

double roundHalfAway(double x) noexcept {
    return std::round(x);
}

double remHost(double x, double y) noexcept {
    if (y == 0) return x;
    return std::fmod(x, y);
}

double modHost(double x, double y) noexcept {
    if (y == 0) return x;
    // Flooring gives the sign of y: modHost(-1, 3) is -1 - (-1) * 3 = 2, where remHost gives -1.
    double r = x - std::floor(x / y) * y;
    return r;
}

unsigned toUint16(double x) noexcept {
    if (std::isnan(x) || x <= 0) return 0;
    double r = std::round(x);
    if (r >= 65535) return 65535;
    return static_cast<unsigned>(r);
}

}  // namespace wf
