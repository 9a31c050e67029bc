// Small helpers shared by the unit tests.
#pragma once

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "core/error.hpp"
#include "setup/setup.hpp"

namespace wf::test {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();

// The wf::Error that f raises; a test failure (and a placeholder) when it raises none.
template <class F>
wf::Error errorOf(F&& f) {
    try {
        f();
    } catch (const wf::Error& e) {
        return e;
    }
    ADD_FAILURE() << "no wf::Error was raised";
    return wf::Error("<none>", "<none>");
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
