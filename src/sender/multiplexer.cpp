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

std::size_t multiplexLength(const Milstd& m, std::size_t symbols) {
    const ReshapeDims frames = reshapeToRows(symbols, m.dataLength, "dataLength");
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
    return total;
}

void writeMultiplex(const Milstd& m, const cplx* symbols, std::size_t count, cplx* out,
                    double* ProbeInfo) {
    // multiplexLength has passed the shape: count is F whole frames of dataLength.
    const ReshapeDims frames = reshapeToRows(count, m.dataLength, "dataLength");
    const std::size_t dataLength = frames.rows, F = frames.cols;
    const std::size_t probeSize = m.probeFrame.size();
    const std::size_t head = m.preambleFrame.size() + probeSize;
    out = std::copy(m.preambleFrame.begin(), m.preambleFrame.end(), out);
    out = std::copy(m.probeFrame.begin(), m.probeFrame.end(), out);
    ProbeInfo = std::fill_n(ProbeInfo, head, 1.0);
    for (std::size_t f = 1; f <= F; ++f) {
        const cplx* data = symbols + (f - 1) * dataLength;
        out = std::copy(data, data + dataLength, out);
        const CVec& probe = isShiftedProbe(f) ? m.probeShiftFrame : m.probeFrame;
        out = std::copy(probe.begin(), probe.end(), out);
        ProbeInfo = std::fill_n(ProbeInfo, dataLength, 0.0);
        ProbeInfo = std::fill_n(ProbeInfo, probeSize, 1.0);
    }
}

void multiplexFramesInto(const Milstd& m, const CVec& symbols, CVec& MultiplexOut,
                         RVec& ProbeInfo) {
    const std::size_t total = multiplexLength(m, symbols.size());
    MultiplexOut.resize(total);
    ProbeInfo.resize(total);
    writeMultiplex(m, symbols.data(), symbols.size(), MultiplexOut.data(), ProbeInfo.data());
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
