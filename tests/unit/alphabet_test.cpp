// The receive alphabet: one set of checks, the same identifier and wording for the same fault
// in every block that reads it.
#include "receiver/alphabet.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/error.hpp"
#include "decoder/decoder.hpp"
#include "embedded/twister.hpp"
#include "equalizer/equalizer.hpp"
#include "receiver/receiver.hpp"
#include "sender/sender.hpp"
#include "support.hpp"

namespace {

using wf::Milstd;
using wf::test::kNaN;

struct Failure {
    std::string id, message;
    bool operator==(const Failure&) const = default;
};

template <class F>
Failure failureOf(F&& f) {
    try {
        f();
    } catch (const wf::Error& e) {
        return {e.id(), e.message()};
    }
    return {"<none>", ""};
}

// The message with its block's name taken off, and that name.
std::string block(const Failure& f) {
    // Only the first colon splits the message: "wfEqualize: milstd.constellation is empty." gives
    // "wfEqualize" here, while rest keeps the colon and everything after it.
    return f.message.substr(0, f.message.find(':'));
}
std::string rest(const Failure& f) {
    return f.message.substr(f.message.find(':'));
}

TEST(ReceiveAlphabet, OneCheckPerFaultInEveryBlock) {
    const Milstd base = wf::test::waveformRecord("ultrashort");
    wf::TwisterHost host;
    // Both inputs are made to fit the unchanged record, so a failure below comes from the changed
    // field. The equalizer gets a full sent frame; the soft demapper gets 4 * 2176 = 8704 symbols,
    // four whole blocks of dataLength.
    const wf::CVec stream = wf::wfSend(host, base, 1, 4).MultiplexOut;
    const wf::CVec data(4 * 2176, wf::cplx(1, 0));
    struct Case {
        const char* what;
        std::function<void(Milstd&)> change;
        const char* id;
        const char* message;  // after the block's name
    } cases[] = {
        {"bitsToSym 0", [](Milstd& m) { m.bitsToSym = 0; }, wf::ids::kBadRecord,
         ": milstd.bitsToSym must be a whole number from 1 to 16."},
        {"bitsToSym 2.5", [](Milstd& m) { m.bitsToSym = 2.5; }, wf::ids::kBadRecord,
         ": milstd.bitsToSym must be a whole number from 1 to 16."},
        {"bitsToSym 17", [](Milstd& m) { m.bitsToSym = 17; }, wf::ids::kBadRecord,
         ": milstd.bitsToSym must be a whole number from 1 to 16."},
        {"scrambler one short", [](Milstd& m) { m.scrambler.pop_back(); }, wf::ids::kSizeMismatch,
         ": milstd.scrambler has 2175 values, dataLength is 2176."},
        {"scrambler of one", [](Milstd& m) { m.scrambler = {0}; }, wf::ids::kSizeMismatch,
         ": milstd.scrambler has 1 values, dataLength is 2176."},
        {"scrambler NaN", [](Milstd& m) { m.scrambler[5] = kNaN; }, wf::ids::kBadRecord,
         ": milstd.scrambler holds a value that is not finite."},
        {"no constellation",
         [](Milstd& m) {
             // 4 lies within the accepted 1 to 16, so the bitsToSym check passes and the
             // constellation is what gets reported.
             m.bitsToSym = 4;
             m.constellation.clear();
         },
         wf::ids::kBadRecord, ": milstd.constellation is empty."},
        {"constellation NaN",
         [](Milstd& m) {
             m.bitsToSym = 4;
             // Only the imaginary part is NaN, so a check that looked at real parts alone would
             // miss it.
             m.constellation[1] = {0, kNaN};
         },
         wf::ids::kBadRecord, ": milstd.constellation holds a value that is not finite."},
    };
    for (const Case& c : cases) {
        // Each case starts from a new copy, so one fault never carries over into the next.
        Milstd m = base;
        c.change(m);
        const Failure soft = failureOf([&] { wf::wfSoftDemap(data, m, {0.1}); });
        const Failure eq = failureOf([&] { wf::wfEqualize(stream, m); });
        EXPECT_EQ(soft.id, c.id) << c.what;
        EXPECT_EQ(eq.id, c.id) << c.what;
        EXPECT_EQ(block(soft), "wfSoftDemap") << c.what;
        EXPECT_EQ(block(eq), "wfEqualize") << c.what;
        // One expected text serves both blocks, which holds their wording together: changing a
        // message in one block alone fails here.
        EXPECT_EQ(rest(soft), c.message) << c.what;
        EXPECT_EQ(rest(eq), c.message) << c.what;
    }
}

// The hard demapper, the soft demapper and the equalizer's decisions read the same points and
// descrambling: noiseless sent symbols come back as the sent bits through all three.
TEST(ReceiveAlphabet, EveryBlockDecidesTheSentSymbols) {
    const Milstd m = wf::test::waveformRecord("ultrashort");
    wf::TwisterHost host;
    const wf::SenderResult tx = wf::wfSend(host, m, 1, 9);
    EXPECT_EQ(wf::wfDemap(tx.ComplexPSKSymbols, m).DemapOut, tx.InterOutMapIn);
    const wf::RVec llr = wf::wfSoftDemap(tx.ComplexPSKSymbols, m, {0.5}).out;
    ASSERT_EQ(llr.size(), tx.InterOutMapIn.size());
    // A positive value means bit 0, and anything else, exactly zero included, counts as bit 1. The
    // size assertion above keeps the indexing of the sent bits in range.
    for (std::size_t i = 0; i < llr.size(); ++i)
        ASSERT_EQ(llr[i] > 0, tx.InterOutMapIn[i] == 0) << i;
    // Unlike the demappers, the equalizer takes the whole multiplexed stream, with preamble and
    // probes. Its output goes through wfDemap next, so it must hold just the data symbols, still
    // scrambled, for the bits to match in number and value.
    const wf::EqualizeResult eq = wf::wfEqualize(tx.MultiplexOut, m);
    EXPECT_EQ(wf::wfDemap(eq.out, m).DemapOut, tx.InterOutMapIn);
}

}  // namespace
