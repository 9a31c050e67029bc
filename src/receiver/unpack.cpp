// Demultiplexer: cuts the data blocks out of the received frame by position only.
#include <cmath>

#include "core/error.hpp"
#include "core/numeric.hpp"
#include "core/reshape.hpp"
#include "receiver/receiver.hpp"

namespace wf {
namespace {

// m mod G with the host's rules: G = 0 gives m; a G that is not whole gives (q - floor(q)) * G
// with q = m / G, or 0 when q is whole within the relative rounding tolerance.
double periodRemainder(double m, double G) {
    if (G == 0 || isWhole(G)) return modHost(m, G);
    const double q = m / G;
    if (std::fabs(q - roundHalfAway(q)) <= 2.220446049250313e-16 * std::fabs(q)) return 0;
    return (q - std::floor(q)) * G;
}

}  // namespace

UnpackBlocks unpackBlocks(std::size_t n, const Milstd& milstd) {
    const double P = milstd.preambleLength;
    const double K = milstd.probeLength;
    const double U = milstd.dataLength;

    // Skip the preamble and the first probe.
    const double start = P + K + 1;
    std::size_t from = n;
    if (start <= static_cast<double>(n)) from = toIndex(start, n, "DemultiplexIn");
    const std::size_t m = n - from;

    // Keep whole data-plus-probe periods only; a trailing partial period goes whole.
    const double G = K + U;
    const double keep = static_cast<double>(m) - periodRemainder(static_cast<double>(m), G);
    std::size_t kept = 0;
    if (keep >= 1) kept = toIndex(keep, m, "dados_symbol_extr") + 1;
    const std::size_t rows = toSize(roundHalfAway(G), "(rows of dados_symbol_extr)");
    const std::size_t cols =
        reshapeColumns(kept, rows, roundHalfAway(keep / G), "dados_symbol_extr");

    // Rows 1..U of every period are its data block.
    std::size_t dataRows = 0;
    if (U >= 1) dataRows = toIndex(U, rows, "the rows of dados_symbol_extr (dataLength)") + 1;
    return {from, rows, dataRows, cols};
}

UnpackResult wfUnpack(std::span<const cplx> DemultiplexIn, const Milstd& milstd) {
    UnpackResult r;
    wfUnpackInto(DemultiplexIn, milstd, r.out);
    return r;
}

void wfUnpackInto(std::span<const cplx> DemultiplexIn, const Milstd& milstd, CVec& out) {
    const UnpackBlocks b = unpackBlocks(DemultiplexIn.size(), milstd);
    out.clear();
    out.reserve(b.length * b.blocks);
    for (std::size_t c = 0; c < b.blocks; ++c) {
        const auto block =
            DemultiplexIn.begin() + static_cast<std::ptrdiff_t>(b.first + c * b.period);
        out.insert(out.end(), block, block + static_cast<std::ptrdiff_t>(b.length));
    }
}

}  // namespace wf
