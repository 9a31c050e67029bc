// What the host throws out of its call-backs. Octave can throw from any call into it
// (mexCallMATLAB, mexCallMATLABWithTrap, mxCreate...): a pending Ctrl-C arrives as its
// interrupt exception, a failed allocation as its own error. None of these may cross a noexcept
// function or a destructor, so every call into the host goes through one of the guards below;
// the gateway hands a kept host exception back once the call has been unwound.
#pragma once

#include <exception>

#include "core/error.hpp"
#include "core/host.hpp"

namespace wf::mex {

// The host exception kept for the current call (the first one only), and its release by the
// gateway. Reset at the start of every call.
void keepHostException(std::exception_ptr e) noexcept;
std::exception_ptr takeHostException() noexcept;

// For the catch block of a call-back into the host's functions: keeps what the host threw and
// throws Interrupted, which unwinds the call back to the gateway.
[[noreturn]] void handBack();

// For the catch block of an allocation through the host (mxCreate...): an interrupt is kept
// and handed back; any other failure is the host running out of memory (std::bad_alloc, which
// the gateway reports as kOutOfMemory).
[[noreturn]] void allocationFailed();

// True when the exception being handled is the host's interrupt.
bool isHostInterrupt() noexcept;

// Throws Interrupted when the host has a Ctrl-C pending, after letting the host take it.
void pollHostInterrupt();

// Runs an allocation through the host, e.g. allocate([&] { return mxCreateDoubleScalar(x); }).
template <class F>
auto allocate(F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (...) {
        allocationFailed();
    }
}

}  // namespace wf::mex
