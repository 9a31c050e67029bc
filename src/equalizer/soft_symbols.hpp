// Soft estimates of the data symbols, for cancelling what the block equalizer leaves behind.
#pragma once

#include <cstddef>

#include "core/types.hpp"
#include "setup/records.hpp"

namespace wf {

// The points a data symbol can take at each position of a data frame, as the receive path
// decides them: for phase-shift keying (bitsToSym <= 3) the 2^bitsToSym points of the unit
// circle from phase 0, turned by scrambler(j) eighths of a turn at position j; for the larger
// constellations every point of milstd.constellation.
class DataAlphabet {
  public:
    // The record's receive alphabet, checked by receiveAlphabet (receiver/alphabet.hpp).
    DataAlphabet(const Milstd& milstd, std::size_t dataLength);

    // Posterior mean of the symbol at frame position j given z = symbol + complex Gaussian noise
    // of variance `noise`, and the variance left about that mean.
    cplx softMean(cplx z, double noise, std::size_t j, double& variance);

    // softMean of z[k] with noise[k] at positions j0 + k, for k < count, into means[k] and
    // variance[k]. The arrays may not overlap.
    void softMeans(const cplx* z, const double* noise, std::size_t j0, std::size_t count,
                   cplx* means, double* variance);

    // The number of points, and point k at frame position j.
    std::size_t size() const { return points_.size(); }
    cplx point(std::size_t k, std::size_t j) const;

    // The point nearest z at frame position j.
    cplx nearest(cplx z, std::size_t j) const;

    // nearest(z[k], j0 + k) into points[k] for k < count (positions within the frame).
    void nearestPoints(const cplx* z, std::size_t j0, std::size_t count, cplx* points) const;

    // The sum over k < count of |z[k] - nearest(z[k], j0 + k)|^2, leaving out the k whose
    // variance[k] is not below `lost` (none when variance is null).
    double missPower(const cplx* z, const double* variance, double lost, std::size_t j0,
                     std::size_t count) const;

  private:
    cplx nearestOf(cplx z, cplx turn) const;

    CVec points_;
    bool quadrature_ = false;  // the four points 1, i, -1, -i
    CVec turn_;                // per position, 1 above three bits
    RVec weight_;              // working space of one decision
};

// Soft estimates taken as the next pass's priors: for k < count where `all` or variance[k] <
// lost, xbar[k] = soft[k] and prior[k] = softVariance[k]. Adds to `moved` |soft[k] - xbar[k]|^2
// over those (before the write) and to `sum` prior[k] over every k (after it), each in the order
// of k.
void adoptSoft(const cplx* soft, const double* softVariance, const double* variance, double lost,
               bool all, std::size_t count, cplx* xbar, double* prior, double& moved, double& sum);

}  // namespace wf
