// Receive data path: demultiplexer, descrambler and demapper, de-interleaver.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/types.hpp"
#include "setup/records.hpp"

namespace wf {

struct UnpackResult {
    CVec out;
};

// The data symbols of a received frame: preambleLength + probeLength symbols skipped, then the
// first dataLength symbols of every complete period of dataLength + probeLength; a trailing
// partial period is dropped whole.
UnpackResult wfUnpack(std::span<const cplx> DemultiplexIn, const Milstd& milstd);
// The same into `out`, keeping its room; `out` must not overlap DemultiplexIn.
void wfUnpackInto(std::span<const cplx> DemultiplexIn, const Milstd& milstd, CVec& out);

// Where wfUnpack's data blocks stand in a frame of n symbols, checked as it checks them: block c
// (0-based, c < blocks) is the `length` symbols from first + c * period on. Lets a caller copy
// them straight from its own buffers into its own.
struct UnpackBlocks {
    std::size_t first = 0, period = 0, length = 0, blocks = 0;
};
UnpackBlocks unpackBlocks(std::size_t n, const Milstd& milstd);

struct DemapResult {
    RVec DemodOutDemapIn;
    RVec DemapOut;
};

// Hard decisions and bits. bitsToSym <= 3: rotation by -scrambler(r) eighths of a turn, nearest
// of 2^bitsToSym points on the unit circle; above: nearest constellation point, then xor with
// scrambler(r) on 16 bits. The symbol number m gives the bitsToSym bits of demapper(m + 1), most
// significant first. The input must be whole data blocks; scrambler holds one block. A demapper
// value that is not a whole number from 0 has no bits: the record is refused (wf:badRecord).
DemapResult wfDemap(const CVec& DemodulatorIn, const Milstd& milstd);
// The same into `out`, each column keeping its room: the same result and the same errors.
void wfDemapInto(const CVec& DemodulatorIn, const Milstd& milstd, DemapResult& out);

struct ReorderResult {
    RVec out;
};

// Scatters every block of interLength values back by interTable (out(interTable(j)) = in(j)).
// Refuses codeRate 1 (no interleaving), a length that is not whole blocks and a table that is
// not a permutation of 1..interLength.
ReorderResult wfReorder(const RVec& DeinterleaverIn, const Milstd& milstd);

// The same with the table given apart from the record (whose own interTable is not read), for a
// caller that holds both where they are: the same result and the same refusals, in the same
// order, as wfReorder with milstd.interTable = interTable.
ReorderResult wfReorder(std::span<const double> DeinterleaverIn, const Milstd& milstd,
                        std::span<const double> interTable);

// For a caller that holds the table's 0-based positions already known to be a permutation:
// wfReorder's checks that read no entry of the table (codeRate, whole blocks, the table's
// length), with its refusals in its order; returns the number of blocks in n values.
std::size_t reorderBlocks(std::size_t n, const Milstd& milstd, std::size_t tableLength);
// Whether every position names one of 0..size-1 and none twice, the check wfReorder makes of
// its table (entries less one).
bool isPermutation(std::span<const std::int64_t> positions);
// Every block of positions.size() values of `in` scattered back into `out` (as many values):
// out[c*T + positions[j]] = in[c*T + j]. The positions must pass isPermutation.
void scatterBlocks(std::span<const double> in, std::span<const std::int64_t> positions,
                   double* out);

// The record's checks of wfReorder (codeRate, the table's length and that it is a permutation),
// made once for a caller that reorders many columns with the same record.
class ReorderPlan {
  public:
    explicit ReorderPlan(const Milstd& milstd);

  private:
    friend void wfReorderInto(const RVec&, const ReorderPlan&, RVec&);
    std::size_t rows_ = 0;
    double B_ = 0;                     // interLength
    std::vector<std::size_t> source_;  // 0-based entry that lands on every position
};

// wfReorder with the record's checks done by the plan: the same result for the same record,
// the input's checks (whole blocks) made here.
ReorderResult wfReorder(const RVec& DeinterleaverIn, const ReorderPlan& plan);
// The same into `out`, keeping its room; `out` must be another vector than DeinterleaverIn.
void wfReorderInto(const RVec& DeinterleaverIn, const ReorderPlan& plan, RVec& out);

}  // namespace wf
