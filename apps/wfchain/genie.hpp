// The genie receiver: wfEqualize's equalizer given the true channel instead of the probes,
// built from the channel block's tap gains, its path delay and the two filters. It bounds
// what any channel estimate could give the same equalizer.
#pragma once

#include <cstddef>

#include "core/types.hpp"
#include "equalizer/equalizer.hpp"
#include "setup/records.hpp"
#include "shaping/shaping.hpp"

namespace wfcli {

// The raised-cosine pulse of the transmit and receive filters in cascade.
wf::RVec filterCascade(const wf::VarShapping& shaping);

// Symbols decided differently from those sent (the decided point number k stands for the
// constellation point 2k, the mapped value sent); symbols missing from `symbols` count as errors.
std::size_t genieSymbolErrors(const wf::CVec& symbols, const wf::Milstd& m, const wf::RVec& sent);

// The symbol-spaced channel seen after symbol timing at stream position t: each path's tap
// gain at the symbol's transmit sample times the raised-cosine pulse (the two filters in
// cascade) at the delay of that path relative to the frame start.
wf::CVec trueChannel(const wf::CMat& raios, std::size_t pathDelay, const wf::RVec& cascade,
                     double frameStart, double S, double t, std::ptrdiff_t L);

// equalizeWithChannel on the symbol-timing output `symbols` (from frame start `frameStart`),
// given the channel at the centre of every probe and the true noise variance. `raios` holds
// the two paths' gains per transmitted sample (one column of ones without fading).
wf::EqualizeResult genieEqualize(const wf::CVec& symbols, const wf::Milstd& m,
                                 const wf::CMat& raios, std::size_t pathDelay,
                                 const wf::VarShapping& shaping, double frameStart,
                                 double noiseVariance);

// The per-symbol genie: equalizeWithSymbolChannel given the true tap at every data symbol and
// delay (each path's gain where that symbol left the channel's input, times the two filters'
// pulse at the path's delay), with the same arguments as genieEqualize.
wf::EqualizeResult symbolGenieEqualize(const wf::CVec& symbols, const wf::Milstd& m,
                                       const wf::CMat& raios, std::size_t pathDelay,
                                       const wf::VarShapping& shaping, double frameStart,
                                       double noiseVariance);

}  // namespace wfcli
