/*
 * Validates the waveform record and derives from its sequences what the equalizer needs: the
 * probe's period, energy and shift, and the number of complete frames in a stream. recordLengths
 * comes first, as the other two functions rely on the minimum lengths it enforces. It leaves
 * frames and shiftPhase at 0; those values come from countFrames and probeStructure. Sequences are
 * matched by exact equality, and bad input is reported through raise.
 */
#include "equalizer/probe_layout.hpp"

#include <cmath>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/numeric.hpp"
#include "equalizer/equalizer.hpp"
#include "equalizer/fft.hpp"

namespace wf {

namespace {

bool allFinite(const CVec& v) {
    for (const cplx& z : v)
        if (!std::isfinite(z.real()) || !std::isfinite(z.imag())) return false;
    return true;
}

// The finite check matters for the matching below: NaN never equals itself, so it would break the
// border search.
void checkColumn(const CVec& v, std::size_t n, const std::string& field, const std::string& size) {
    if (v.size() != n)
        raise(ids::kSizeMismatch, "wfEqualize: milstd." + field + " has " +
                                      std::to_string(v.size()) + " elements, " + size + " is " +
                                      std::to_string(n) + ".");
    if (!allFinite(v))
        raise(ids::kBadRecord,
              "wfEqualize: milstd." + field + " holds a value that is not finite.");
}

// Knuth-Morris-Pratt failure table: b[i] is the length of the longest proper prefix of
// v[0..i] that is also its suffix.
std::vector<std::size_t> borders(const CVec& v) {
    // For 1 2 3 1 2 the table is 0 0 0 1 2. On a mismatch k falls back to the next shorter border,
    // so the whole pass takes linear time.
    std::vector<std::size_t> b(v.size(), 0);
    for (std::size_t i = 1, k = 0; i < v.size(); ++i) {
        while (k > 0 && !(v[i] == v[k])) k = b[k - 1];
        if (v[i] == v[k]) ++k;
        b[i] = k;
    }
    return b;
}

// Largest magnitude of the sequence, the scale of the comparisons below.
double peak(const CVec& v) {
    double m = 0;
    for (const cplx& z : v) m = std::max(m, std::abs(z));
    return m;
}

}  // namespace

StreamLayout recordLengths(const Milstd& milstd) {
    StreamLayout l;
    l.preamble = toSize(milstd.preambleLength, "milstd.preambleLength");
    l.probe = toSize(milstd.probeLength, "milstd.probeLength");
    l.data = toSize(milstd.dataLength, "milstd.dataLength");
    if (l.data < 1) raise(ids::kBadRecord, "wfEqualize: milstd.dataLength must be at least 1.");
    // A single symbol can't contain a repetition, so a shorter probe could never pass the period
    // test in probeStructure.
    if (l.probe < 2) raise(ids::kBadRecord, "wfEqualize: milstd.probeLength must be at least 2.");
    return l;
}

ProbeStructure probeStructure(const Milstd& milstd, const StreamLayout& lengths) {
    checkColumn(milstd.preambleFrame, lengths.preamble, "preambleFrame", "preambleLength");
    checkColumn(milstd.probeFrame, lengths.probe, "probeFrame", "probeLength");
    checkColumn(milstd.probeShiftFrame, lengths.probe, "probeShiftFrame", "probeLength");

    const CVec& q = milstd.probeFrame;
    const std::size_t K = q.size();
    // Zeros would otherwise get through: their energy is 0 and the flatness test below would
    // compare 0 with 0.
    if (peak(q) == 0) raise(ids::kBadRecord, "wfEqualize: milstd.probeFrame is all zeros.");

    // The period: K minus the longest proper prefix that is also a suffix (the setup copies
    // the repeated entries, so they compare equal exactly).
    const std::size_t N = K - borders(q).back();
    // For 1 2 3 1 2 the border is 2, so N = 5 - 2 = 3. A border of 0 gives N = K, meaning nothing
    // repeats.
    if (N == K)
        raise(ids::kBadRecord,
              "wfEqualize: milstd.probeFrame must be a sequence repeated in part (its last "
              "entries equal to its first); no period shorter than the probe was found.");

    ProbeStructure s;
    s.base.assign(q.begin(), q.begin() + static_cast<std::ptrdiff_t>(N));
    for (const cplx& z : s.base) s.energy += std::norm(z);
    // A perfect periodic autocorrelation is a flat power spectrum: |B(k)|^2 = energy for all k.
    CVec spectrum(N);
    FftPlan(N).forward(s.base.data(), spectrum.data());
    // For the base 1 1 1 -1 the energy is 4 and each of the four bins has squared magnitude 4, so
    // it passes. The tolerance is relative to the energy, so the probe's amplitude doesn't matter.
    for (std::size_t k = 0; k < N; ++k)
        if (std::abs(std::norm(spectrum[k]) - s.energy) > 1e-6 * s.energy)
            raise(ids::kBadRecord, "wfEqualize: the period of milstd.probeFrame (" +
                                       std::to_string(N) +
                                       " symbols) must have a perfect periodic autocorrelation.");

    // The shift: where the first period of probeShiftFrame occurs in the base read twice.
    const CVec& sh = milstd.probeShiftFrame;
    CVec pattern(sh.begin(), sh.begin() + static_cast<std::ptrdiff_t>(N));
    std::vector<std::size_t> b = borders(pattern);
    bool found = false;
    // Reading 2N - 1 entries covers each of the N cyclic starts once. With base a b c and pattern
    // c a b, the match completes at i = 4, giving shiftPhase = 2. Leaving the loop on a match also
    // keeps pattern[N] from being read.
    for (std::size_t i = 0, matched = 0; i < 2 * N - 1 && !found; ++i) {
        const cplx& z = s.base[i % N];
        while (matched > 0 && !(pattern[matched] == z)) matched = b[matched - 1];
        if (pattern[matched] == z) ++matched;
        if (matched == N) {
            s.shiftPhase = i + 1 - N;
            found = true;
        }
    }
    // Only the first period has been matched so far; the remaining entries must repeat it. A
    // mismatch clears found and ends the loop.
    for (std::size_t i = N; i < K && found; ++i) found = sh[i] == sh[i - N];
    if (!found)
        raise(ids::kBadRecord,
              "wfEqualize: milstd.probeShiftFrame must be the sequence of milstd.probeFrame "
              "started later.");
    return s;
}

std::size_t countFrames(std::size_t n, const StreamLayout& l) {
    const std::size_t head = l.preamble + l.probe;
    // The comparison comes first because the unsigned subtraction would wrap for a short stream.
    // With preamble 10, probe 4, data 6 and n = 37, head is 14 and 23 / 10 gives 2 frames; the 3
    // symbols left over aren't counted.
    const std::size_t frames = n > head ? (n - head) / l.period() : 0;
    if (frames == 0)
        raise(ids::kStreamTooShort,
              "wfEqualize: SymbolsIn has " + std::to_string(n) +
                  " symbols; the preamble, probe 0 and one data frame with its probe need " +
                  std::to_string(head + l.period()) + ".");
    return frames;
}

}  // namespace wf
