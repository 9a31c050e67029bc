// The receiver's front end of a chain run: matched filter, frame search and symbol picks, with
// the filter evaluated only where the later steps read it.
//
// The frame search reads the filter's first 1023*S outputs. Once it has a start, its check and
// the symbol picks read only outputs of the start's phase ((start - 1) mod S), so only those are
// filtered after the first 1023*S: about 1/S of the work and of the memory, and the very values
// wfMatched gives those outputs, so the start and the symbols are those of wfMatched,
// checkFrameStart(wfFrameAlign(...)) and wfSymbolTiming on the whole output.
#pragma once

#include <optional>

#include "core/types.hpp"
#include "setup/records.hpp"
#include "shaping/shaping.hpp"

namespace wfcli {

// The front end's working columns; a caller that keeps them between runs has them allocated
// once.
struct FrontEndBuffers {
    wf::CVec head;   // the filter's first outputs, for the frame search
    wf::CVec phase;  // its outputs of the start's phase, over the whole signal
};

struct FrontEndTimes {
    double matched = 0, frameAlign = 0, symbolTiming = 0;
};

struct FrontEnd {
    std::size_t filteredLength = 0;  // the whole filter output's length, M + 2*S*D
    std::optional<double> start;     // the checked frame start, 1-based; none: no lock
};

// Filters `received`, finds and checks the frame start and, when there is one, picks the
// symbols into `symbols`. Refuses what wfMatched, wfFrameAlign, checkFrameStart and
// wfSymbolTiming refuse, with their errors.
FrontEnd receiveFront(const wf::CVec& received, const wf::Milstd& milstd,
                      const wf::VarShapping& shaping, FrontEndBuffers& buffers, wf::CVec& symbols,
                      FrontEndTimes& times);

}  // namespace wfcli
