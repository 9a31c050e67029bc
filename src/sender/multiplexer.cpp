// The frame multiplexer and the sender result: preamble, one probe, then every data frame with
// its probe, the probe after frames 63, 127, 191, ... being the shifted sequence.
#include <algorithm>
#include <string>

#include "core/error.hpp"
#include "core/numeric.hpp"
#include "core/reshape.hpp"
#include "sender/sender.hpp"
#include "setup/layout.hpp"

namespace wf {

Multiplexed multiplexFrames(const Milstd& m, const CVec& symbols) {
    const ReshapeDims frames = reshapeToRows(symbols.size(), m.dataLength, "dataLength");
    const std::size_t dataLength = frames.rows, F = frames.cols;
    const std::size_t probeSize = m.probeFrame.size();
    // Refused whatever F is, not only when a shifted probe is due: the record is inconsistent.
    if (m.probeShiftFrame.size() != probeSize)
        raise(ids::kSizeMismatch, "wfSend: probeShiftFrame has " +
                                      std::to_string(m.probeShiftFrame.size()) +
                                      " symbols but probeFrame has " + std::to_string(probeSize) +
                                      "; they must be equally long.");
    const std::size_t preambleLength = toSize(m.preambleLength, "preambleLength");
    const std::size_t probeLength = toSize(m.probeLength, "probeLength");
    // The marker is built from the numeric lengths and the stream from the arrays: they must
    // agree, or ProbeInfo would not line up with MultiplexOut.
    if (preambleLength != m.preambleFrame.size() || probeLength != probeSize)
        raise(ids::kBadRecord, "wfSend: the waveform record is inconsistent: preambleLength is " +
                                   std::to_string(preambleLength) +
                                   " and numel(preambleFrame) is " +
                                   std::to_string(m.preambleFrame.size()) + "; probeLength is " +
                                   std::to_string(probeLength) + " and numel(probeFrame) is " +
                                   std::to_string(probeSize) + ".");

    const std::size_t frameSize =
        checkedSum(dataLength, probeSize, "of a data frame and its probe");
    const std::size_t total =
        checkedSum(checkedSum(preambleLength, probeSize, "of the preamble and probe"),
                   checkedProduct(F, frameSize, "of the data frames"), "of MultiplexOut");
    // The marker's frame count, as the numeric fields give it: no frames without any length.
    const double Fp = (static_cast<double>(total) - m.preambleLength - m.probeLength) /
                      (m.probeLength + m.dataLength);
    toSize(Fp, "frame count of ProbeInfo");

    Multiplexed out;
    out.MultiplexOut.reserve(total);
    out.MultiplexOut.insert(out.MultiplexOut.end(), m.preambleFrame.begin(), m.preambleFrame.end());
    out.MultiplexOut.insert(out.MultiplexOut.end(), m.probeFrame.begin(), m.probeFrame.end());
    out.ProbeInfo.assign(total, 1.0);
    for (std::size_t f = 1; f <= F; ++f) {
        const auto data = symbols.begin() + (f - 1) * dataLength;
        std::fill_n(out.ProbeInfo.begin() + out.MultiplexOut.size(), dataLength, 0.0);
        out.MultiplexOut.insert(out.MultiplexOut.end(), data, data + dataLength);
        const CVec& probe = isShiftedProbe(f) ? m.probeShiftFrame : m.probeFrame;
        out.MultiplexOut.insert(out.MultiplexOut.end(), probe.begin(), probe.end());
    }
    return out;
}

SenderResult wfSend(Host& host, const Milstd& milstd, double nframe, double seed) {
    SenderResult r = senderChain(host, milstd, nframe, seed);
    Multiplexed mux = multiplexFrames(milstd, r.ComplexPSKSymbols);
    r.ModConstellation = milstd.constellation;
    r.ProbeInfo = std::move(mux.ProbeInfo);
    r.MultiplexOut = std::move(mux.MultiplexOut);
    return r;
}

}  // namespace wf
