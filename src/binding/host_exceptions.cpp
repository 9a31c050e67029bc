#include "binding/host_exceptions.hpp"

#include <new>

// Octave's own exceptions and its pending-signal flag. Other hosts build without them: every
// exception of a call-back is then handed back as it is, and there is no interrupt to poll.
#if __has_include(<octave/quit.h>)
#include <octave/quit.h>
#define WF_OCTAVE_SIGNALS 1
#else
#define WF_OCTAVE_SIGNALS 0
#endif

namespace wf::mex {

namespace {
std::exception_ptr kept;
}

void keepHostException(std::exception_ptr e) noexcept {
    if (!kept) kept = e;
}

std::exception_ptr takeHostException() noexcept {
    std::exception_ptr e = kept;
    kept = nullptr;
    return e;
}

bool isHostInterrupt() noexcept {
#if WF_OCTAVE_SIGNALS
    try {
        throw;
    } catch (const octave::interrupt_exception&) {
        return true;
    } catch (...) {
        return false;
    }
#else
    return false;
#endif
}

void handBack() {
    keepHostException(std::current_exception());
    throw Interrupted{};
}

void allocationFailed() {
    if (isHostInterrupt()) handBack();
    // std::bad_alloc or the host's own "failed to allocate N bytes" error: the gateway reports
    // both as kOutOfMemory, naming the plug-in.
    throw std::bad_alloc();
}

void pollHostInterrupt() {
#if WF_OCTAVE_SIGNALS
    if (octave_signal_caught == 0) return;
    try {
        octave_quit();
    } catch (...) {
        handBack();
    }
#endif
}

}  // namespace wf::mex
