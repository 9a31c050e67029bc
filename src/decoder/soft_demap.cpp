// wfSoftDemap: descrambling as wfDemap does, then one log-likelihood ratio per bit.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/numeric.hpp"
#include "decoder/decoder.hpp"
#include "decoder/soft_ratios.hpp"
#include "receiver/alphabet.hpp"

namespace wf {

namespace {

std::string str(std::size_t v) {
    return std::to_string(v);
}

[[noreturn]] void badRecord(const std::string& what) {
    raise(ids::kBadRecord, "wfSoftDemap: " + what);
}

// The label of a reference point: demapper(index + 1), a whole number that fits in b bits.
unsigned labelAt(const RVec& demapper, std::size_t index, std::size_t b) {
    if (index >= demapper.size())
        badRecord("demapper has " + str(demapper.size()) + " entries; the reference points need " +
                  "entry " + str(index + 1) + ".");
    const double v = demapper[index];
    if (!isWhole(v) || v < 0 || v > std::ldexp(1.0, static_cast<int>(b)) - 1)
        badRecord("demapper(" + str(index + 1) + ") must be a whole number from 0 to 2^" + str(b) +
                  " - 1.");
    return static_cast<unsigned>(v);
}

// Every bit of the labels takes both values, so no ratio is infinite by construction. Bits are
// named 1..b in DemapOut's order, the most significant first.
void checkLabelsCover(const std::vector<unsigned>& labels, std::size_t b) {
    for (std::size_t j = 0; j < b; ++j) {
        const unsigned bit = static_cast<unsigned>(b - 1 - j);
        bool zero = false, one = false;
        for (unsigned l : labels) ((l >> bit) & 1u ? one : zero) = true;
        if (!zero || !one)
            badRecord("the labels of the reference points never give bit " + str(j + 1) +
                      " the value " + (zero ? "1." : "0."));
    }
}

}  // namespace

SoftDemapResult wfSoftDemap(const CVec& DemodulatorIn, const Milstd& milstd,
                            const RVec& noiseVariance) {
    SoftDemapResult result;
    wfSoftDemapInto(DemodulatorIn, milstd, noiseVariance, result.out);
    return result;
}

void wfSoftDemapInto(const CVec& DemodulatorIn, const Milstd& milstd, const RVec& noiseVariance,
                     RVec& out) {
    if (!isWhole(milstd.dataLength) || milstd.dataLength < 1 || milstd.dataLength > kMaxElements)
        badRecord("dataLength must be a whole number from 1 to 2147483647.");
    const auto U = static_cast<std::size_t>(milstd.dataLength);
    ReceiveAlphabet alphabet = receiveAlphabet(milstd, U, "wfSoftDemap");
    const std::size_t b = alphabet.bits;
    // Reference points and, per scrambler row, their labels. For b <= 3 the labels are the
    // same in every row (the descrambling turns the symbol); for b > 3 they depend on the
    // scrambler value, one table per distinct value.
    const CVec& points = alphabet.points;
    std::vector<std::vector<unsigned>> tables;
    std::vector<std::size_t> tableOfRow(U, 0);
    std::vector<cplx> turn(U, cplx(1, 0));
    if (alphabet.psk) {
        std::vector<unsigned> labels(points.size());
        for (std::size_t k = 0; k < points.size(); ++k) labels[k] = labelAt(milstd.demapper, k, b);
        checkLabelsCover(labels, b);
        tables.push_back(std::move(labels));
        turn = std::move(alphabet.turn);
    } else {
        const std::vector<unsigned>& keys = alphabet.key;
        std::vector<unsigned> distinct = keys;
        std::sort(distinct.begin(), distinct.end());
        distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
        for (unsigned key : distinct) {
            std::vector<unsigned> labels(points.size());
            for (std::size_t j = 0; j < points.size(); ++j)
                labels[j] = labelAt(milstd.demapper, toUint16(static_cast<double>(j)) ^ key, b);
            checkLabelsCover(labels, b);
            tables.push_back(std::move(labels));
        }
        for (std::size_t r = 0; r < U; ++r)
            tableOfRow[r] = static_cast<std::size_t>(
                std::lower_bound(distinct.begin(), distinct.end(), keys[r]) - distinct.begin());
    }

    const std::size_t n = DemodulatorIn.size();
    if (n % U != 0)
        raise(ids::kReshapeNumel, "wfSoftDemap: DemodulatorIn holds " + str(n) +
                                      " symbols, not a whole number of data blocks of " + str(U) +
                                      ".");
    if (noiseVariance.size() != 1 && noiseVariance.size() != n)
        raise(ids::kSizeMismatch, "wfSoftDemap: noiseVariance must hold 1 or " + str(n) +
                                      " values (it holds " + str(noiseVariance.size()) + ").");
    for (std::size_t i = 0; i < noiseVariance.size(); ++i)
        if (!(std::isfinite(noiseVariance[i]) && noiseVariance[i] > 0))
            raise(ids::kBadValue, "wfSoftDemap: noiseVariance(" + str(i + 1) +
                                      ") must be a positive finite number.");

    // Zeros first: a symbol that is not finite keeps its ratios at 0.
    out.assign(checkedProduct(n, b, "of the soft bits"), 0.0);
    if (alphabet.psk && points.size() <= detail::kFastPoints && b <= detail::kFastBits) {
        // One table of labels for every row: the vectorised kernel.
        const detail::PskInput in{DemodulatorIn.data(),     n, turn.data(), U, noiseVariance.data(),
                                  noiseVariance.size() != 1};
        detail::pskRatiosFast(in, {points.data(), tables[0].data(), points.size(), b}, out.data());
        return;
    }
    std::vector<double> d(points.size());
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t r = i % U;
        const cplx x = DemodulatorIn[i], f = turn[r];
        const cplx y(x.real() * f.real() - x.imag() * f.imag(),
                     x.real() * f.imag() + x.imag() * f.real());
        if (!std::isfinite(y.real()) || !std::isfinite(y.imag())) continue;  // ratios stay 0
        for (std::size_t k = 0; k < points.size(); ++k) d[k] = std::norm(y - points[k]);
        const double variance = noiseVariance.size() == 1 ? noiseVariance[0] : noiseVariance[i];
        detail::symbolRatios(d.data(), tables[tableOfRow[r]].data(), d.size(), variance, b,
                             out.data() + i * b);
    }
}

}  // namespace wf
