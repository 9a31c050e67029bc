// Fuzz target of the sender family: wfSend and its in-place form on tampered records, and the
// encoder, the octal conversion and the data source on any arguments. Every call borrows the
// embedded host's generator; whatever the outcome, the generator must be left exactly as it was.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "embedded/twister.hpp"
#include "fuzz_input.hpp"
#include "fuzz_records.hpp"
#include "sender/sender.hpp"

namespace {

using wf::fuzz::Input;

double seedOf(Input& in) {
    switch (in.byte() % 4) {
        case 0:
            return in.odd();
        case 1:
            return in.real();
        default:
            return in.oneOf({0, 1, 42, 4294967295.0});
    }
}

// Two columns of the same length and the same bits (NaNs included).
template <class T>
bool sameBytes(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

void fuzzSend(Input& in, wf::TwisterHost& host) {
    const bool small = !in.oneIn(6);
    wf::Milstd m = small ? wf::fuzz::smallRecord(in) : wf::fuzz::setupRecord(in.below(4));
    wf::fuzz::tamper(in, m);
    const double nframe = in.whole(0, small ? 4 : 1);
    // Two odd values can make a valid size together (1.5 frames of 2^30 bits): a call the host
    // would make too, and too large to run here.
    const double bits = nframe * m.inputBitsPerInter;
    if (bits > 1e6 && bits <= 2147483647.0) return;
    const double seed = seedOf(in);
    // The in-place form on the same call: the same refusal asking for no room, or the same
    // columns written whole into room of exactly the lengths it asks for.
    std::string refused;
    wf::SenderResult r;
    try {
        r = wf::wfSend(host, m, nframe, seed);
    } catch (const wf::Error& e) {
        refused = e.id() + " " + e.what();
    }
    wf::SendScratch scratch;
    wf::SenderResult to;
    bool asked = false;
    std::string toRefused;
    try {
        wf::wfSendTo(
            host, m, nframe, seed,
            [&](const wf::SendLengths& n) {
                asked = true;
                to.BitInCodIn.assign(n.BitInCodIn, -7);
                to.CodOutInterIn.assign(n.CodOutInterIn, -7);
                to.InterOutMapIn.assign(n.InterOutMapIn, -7);
                to.MapOutScrambIn.assign(n.symbols, -7);
                to.ScrambOutMultiplexIn.assign(n.symbols, -7);
                to.ComplexPSKSymbols.assign(n.symbols, {-7, -7});
                to.ModConstellation.assign(n.ModConstellation, {-7, -7});
                to.ProbeInfo.assign(n.MultiplexOut, -7);
                to.MultiplexOut.assign(n.MultiplexOut, {-7, -7});
                return wf::SendRoom{to.BitInCodIn.data(),           to.CodOutInterIn.data(),
                                    to.InterOutMapIn.data(),        to.MapOutScrambIn.data(),
                                    to.ScrambOutMultiplexIn.data(), to.ComplexPSKSymbols.data(),
                                    to.ModConstellation.data(),     to.ProbeInfo.data(),
                                    to.MultiplexOut.data()};
            },
            scratch);
    } catch (const wf::Error& e) {
        toRefused = e.id() + " " + e.what();
    }
    WF_FUZZ_CHECK(toRefused == refused);
    if (!refused.empty()) {
        WF_FUZZ_CHECK(!asked);
        return;
    }
    WF_FUZZ_CHECK(sameBytes(to.BitInCodIn, r.BitInCodIn));
    WF_FUZZ_CHECK(sameBytes(to.CodOutInterIn, r.CodOutInterIn));
    WF_FUZZ_CHECK(sameBytes(to.InterOutMapIn, r.InterOutMapIn));
    WF_FUZZ_CHECK(sameBytes(to.MapOutScrambIn, r.MapOutScrambIn));
    WF_FUZZ_CHECK(sameBytes(to.ScrambOutMultiplexIn, r.ScrambOutMultiplexIn));
    WF_FUZZ_CHECK(sameBytes(to.ComplexPSKSymbols, r.ComplexPSKSymbols));
    WF_FUZZ_CHECK(sameBytes(to.ModConstellation, r.ModConstellation));
    WF_FUZZ_CHECK(sameBytes(to.ProbeInfo, r.ProbeInfo));
    WF_FUZZ_CHECK(sameBytes(to.MultiplexOut, r.MultiplexOut));
    WF_FUZZ_CHECK(static_cast<double>(r.BitInCodIn.size()) == nframe * m.inputBitsPerInter);
    WF_FUZZ_CHECK(r.ComplexPSKSymbols.size() == r.ScrambOutMultiplexIn.size());
    WF_FUZZ_CHECK(r.ProbeInfo.size() == r.MultiplexOut.size());
    // After the preamble and the first probe, every data frame is followed by its probe. A record
    // with dataLength 0 has no symbols to count frames by: only the multiple of probes is known.
    const double rest =
        static_cast<double>(r.MultiplexOut.size()) - m.preambleLength - m.probeLength;
    const double symbols = static_cast<double>(r.ComplexPSKSymbols.size());
    if (m.dataLength > 0) {
        const double frames = symbols / m.dataLength;
        WF_FUZZ_CHECK(frames == std::floor(frames));
        WF_FUZZ_CHECK(rest == frames * (m.dataLength + m.probeLength));
    } else {
        WF_FUZZ_CHECK(symbols == 0 && rest >= 0);
        if (m.probeLength > 0)
            WF_FUZZ_CHECK(std::fmod(rest, m.probeLength) == 0);
        else
            WF_FUZZ_CHECK(rest == 0);
    }
}

void fuzzEncoder(Input& in) {
    const std::size_t P = in.between(0, 3);
    wf::RMat G(P, in.between(0, 12));
    for (double& g : G.data) g = in.oneIn(16) ? in.odd() : static_cast<double>(in.byte() & 1);
    const std::size_t L = in.below(13);
    const wf::RVec mask = in.wholes(L, 0, 1, !in.oneIn(8));
    const std::size_t n = in.below(300);
    const wf::RVec bits = in.oneIn(8) ? in.reals(n) : in.wholes(n, 0, 1, !in.oneIn(8));
    const wf::RVec out = wf::convcoder_puncturing(bits, G, mask);
    // Bits and taps of 0 and 1 give code bits of 0 and 1.
    const auto isBit = [](double b) { return b == 0 || b == 1; };
    if (std::all_of(bits.begin(), bits.end(), isBit) &&
        std::all_of(G.data.begin(), G.data.end(), isBit))
        for (double b : out) WF_FUZZ_CHECK(isBit(b));
}

void fuzzOctal(Input& in) {
    wf::RVec polys(in.below(4));
    for (double& p : polys) p = in.flag() ? in.whole(0, 77777777) : in.real();
    const wf::RMat G = wf::octalToTaps(polys);
    WF_FUZZ_CHECK(G.rows == polys.size());
    for (double g : G.data) WF_FUZZ_CHECK(g == 0 || g == 1);
}

void fuzzDataBits(Input& in, wf::TwisterHost& host) {
    const double count = in.size(4096);
    const wf::RVec bits = wf::drawDataBits(host, count, seedOf(in));
    WF_FUZZ_CHECK(static_cast<double>(bits.size()) == count);
    for (double b : bits) WF_FUZZ_CHECK(b == 0 || b == 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    wf::TwisterHost host(in.u32());
    const wf::TwisterHost::State before = host.state();
    try {
        switch (in.byte() % 8) {
            case 0:
                fuzzEncoder(in);
                break;
            case 1:
                fuzzOctal(in);
                break;
            case 2:
                fuzzDataBits(in, host);
                break;
            default:
                fuzzSend(in, host);
                break;
        }
    } catch (const wf::Error&) {
        // A refusal with the block's identifier and message: an expected result.
    }
    WF_FUZZ_CHECK(host.savedDepth() == 0);
    WF_FUZZ_CHECK(host.state() == before);
    return 0;
}
