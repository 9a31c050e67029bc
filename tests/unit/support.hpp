// Small helpers shared by the unit tests.
#pragma once

#include <gtest/gtest.h>

#include <limits>
#include <source_location>
#include <string>
#include <utility>

#include "core/error.hpp"
#include "sender/sender.hpp"
#include "setup/setup.hpp"

namespace wf::test {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();

// The message an error must carry: all of it, or with Part(...) a piece of it; empty for any.
struct Text {
    std::string text;
    bool part = false;
    Text() = default;
    Text(const char* t) : text(t) {}
    Text(std::string t) : text(std::move(t)) {}
};
inline Text Part(std::string piece) {
    Text t(std::move(piece));
    t.part = true;
    return t;
}

// `call` must fail with one wf::Error of identifier `id` (empty for the authors' "ERRO!"
// messages) and message `text`. A call that returns is a test failure; another exception
// escapes to the test, which reports it. Failures name the line of the call.
template <class F>
void expectError(F&& call, const std::string& id, const Text& text = {},
                 std::source_location where = std::source_location::current()) {
    const testing::ScopedTrace trace(where.file_name(), static_cast<int>(where.line()),
                                     "expectError");
    try {
        call();
    } catch (const wf::Error& e) {
        EXPECT_EQ(e.id(), id) << e.what();
        if (text.part) {
            EXPECT_NE(e.message().find(text.text), std::string::npos)
                << "\"" << e.message() << "\" lacks \"" << text.text << "\"";
        } else if (!text.text.empty()) {
            EXPECT_EQ(e.message(), text.text);
        }
        return;
    }
    ADD_FAILURE() << "no error; expected " << (id.empty() ? "an \"ERRO!\" message" : id);
}

// The identifier and message of the wf::Error that `call` raises, or empty when it returns:
// what two forms of one block must agree on when both refuse the same input.
template <class F>
std::string failure(F&& call) {
    try {
        call();
    } catch (const wf::Error& e) {
        return e.id() + " " + e.what();
    }
    return "";
}

// Every column of two sender results alike, field by field (a failure names the field).
inline void expectSameSend(const wf::SenderResult& got, const wf::SenderResult& want) {
    EXPECT_EQ(got.BitInCodIn, want.BitInCodIn);
    EXPECT_EQ(got.CodOutInterIn, want.CodOutInterIn);
    EXPECT_EQ(got.InterOutMapIn, want.InterOutMapIn);
    EXPECT_EQ(got.MapOutScrambIn, want.MapOutScrambIn);
    EXPECT_EQ(got.ScrambOutMultiplexIn, want.ScrambOutMultiplexIn);
    EXPECT_EQ(got.ComplexPSKSymbols, want.ComplexPSKSymbols);
    EXPECT_EQ(got.ModConstellation, want.ModConstellation);
    EXPECT_EQ(got.ProbeInfo, want.ProbeInfo);
    EXPECT_EQ(got.MultiplexOut, want.MultiplexOut);
}

// The waveform record of the default settings with the given interleaver mode and constraint
// length.
inline wf::Milstd waveformRecord(const std::string& mode, double codLength = 7) {
    wf::VarMilstd v;
    v.modointer = mode;
    v.codLength = codLength;
    return wf::wfSetup(v);
}

}  // namespace wf::test
