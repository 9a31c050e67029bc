// Fuzz target of the receiver family: wfUnpack, wfDemap and wfReorder on tampered records and
// on inputs of the length the record asks for (or one off, or any). Results that come back must
// have the documented sizes, and the de-interleaver only moves values about.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "core/error.hpp"
#include "fuzz_input.hpp"
#include "fuzz_records.hpp"
#include "receiver/receiver.hpp"

namespace {

using wf::fuzz::Input;

// A length of `unit` times a few blocks, offset a little now and then, or any length.
std::size_t lengthFor(Input& in, double unit, double head = 0) {
    const bool usable = unit >= 0 && unit <= 4096 && head >= 0 && head <= 8192;
    std::size_t n = in.below(600);
    if (usable && !in.oneIn(6)) {
        n = static_cast<std::size_t>(head) + in.below(4) * static_cast<std::size_t>(unit);
        if (in.oneIn(6)) n += in.below(7);
        if (in.oneIn(6) && n > 0) n -= 1;
    }
    return n;
}

void fuzzUnpack(Input& in, const wf::Milstd& m) {
    const wf::CVec x =
        in.complexes(lengthFor(in, m.dataLength + m.probeLength, m.preambleLength + m.probeLength));
    const wf::UnpackResult r = wf::wfUnpack(x, m);
    WF_FUZZ_CHECK(r.out.size() <= x.size());
}

void fuzzDemap(Input& in, const wf::Milstd& m) {
    const wf::CVec x = in.complexes(lengthFor(in, m.dataLength));
    const wf::DemapResult r = wf::wfDemap(x, m);
    WF_FUZZ_CHECK(r.DemodOutDemapIn.size() == x.size());
    WF_FUZZ_CHECK(static_cast<double>(r.DemapOut.size()) ==
                  static_cast<double>(x.size()) * m.bitsToSym);
}

void fuzzReorder(Input& in, const wf::Milstd& m) {
    const wf::RVec x = in.reals(lengthFor(in, m.interLength));
    const wf::ReorderResult r = wf::wfReorder(x, m);
    WF_FUZZ_CHECK(r.out.size() == x.size());
    if (std::all_of(x.begin(), x.end(), [](double v) { return !std::isnan(v); })) {
        wf::RVec a = x, b = r.out;
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        WF_FUZZ_CHECK(a == b);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    try {
        const std::uint8_t entry = in.byte() % 3;
        wf::Milstd m = wf::fuzz::record(in);
        wf::fuzz::tamper(in, m);
        switch (entry) {
            case 0:
                fuzzUnpack(in, m);
                break;
            case 1:
                fuzzDemap(in, m);
                break;
            default:
                fuzzReorder(in, m);
                break;
        }
    } catch (const wf::Error&) {
        // A refusal with the block's identifier and message: an expected result.
    }
    return 0;
}
