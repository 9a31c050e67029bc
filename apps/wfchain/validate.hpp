// Checks of a whole command before any of it runs: every setting goes through the blocks' own
// checks (the waveform setup, the pulse, the channel of every sweep point), and what they refuse
// is told in the command line's terms.
#pragma once

#include <string>

#include "core/error.hpp"
#include "options.hpp"

namespace wfcli {

// Throws wf::Error (in command-line terms) for the first setting a block refuses.
void validateCommand(const Options& o);

// A block's error with the record fields it names replaced by the options that set them
// ("varmilstd.N_fixa" -> "--nfixa").
wf::Error inCommandLineTerms(const wf::Error& e);

}  // namespace wfcli
