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
    Multiplexed out;
    multiplexFramesInto(m, symbols, out.MultiplexOut, out.ProbeInfo);
    return out;
}

void multiplexFramesInto(const Milstd& m, const CVec& symbols, CVec& MultiplexOut,
                         RVec& ProbeInfo) {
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

    CVec& out = MultiplexOut;
    out.clear();
    out.reserve(total);
    out.insert(out.end(), m.preambleFrame.begin(), m.preambleFrame.end());
    out.insert(out.end(), m.probeFrame.begin(), m.probeFrame.end());
    ProbeInfo.assign(total, 1.0);
    for (std::size_t f = 1; f <= F; ++f) {
        const auto data = symbols.begin() + (f - 1) * dataLength;
        std::fill_n(ProbeInfo.begin() + out.size(), dataLength, 0.0);
        out.insert(out.end(), data, data + dataLength);
        const CVec& probe = isShiftedProbe(f) ? m.probeShiftFrame : m.probeFrame;
        out.insert(out.end(), probe.begin(), probe.end());
    }
}

SenderResult wfSend(Host& host, const Milstd& milstd, double nframe, double seed) {
    SenderResult r;
    SendScratch scratch;
    wfSendInto(host, milstd, nframe, seed, r, scratch);
    return r;
}

void wfSendInto(Host& host, const Milstd& milstd, double nframe, double seed, SenderResult& out,
                SendScratch& scratch) {
    senderChainInto(host, milstd, nframe, seed, out, scratch);
    multiplexFramesInto(milstd, out.ComplexPSKSymbols, out.MultiplexOut, out.ProbeInfo);
    out.ModConstellation = milstd.constellation;
}

}  // namespace wf
