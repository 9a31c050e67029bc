// The gateway every plug-in shares: argument and result counts, the exchange, the result slot,
// and the one way a failure leaves a call.
#pragma once

#include "binding/kinds.hpp"
#include "core/host.hpp"

namespace wf::mex {

// Takes the checked arguments, runs the block and builds the result array.
using Exchange = mxArray* (*)(const mxArray* const* args, Host& host);

struct Entry {
    const char* name;
    int inputs;
    Exchange exchange;
};

// One call of mexFunction for `entry`.
void gateway(const Entry& entry, int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

// The properties record that describes the entry to the host.
mxArray* properties(const char* name, int inputs);

// The host runtime's call context, entered and left around every call.
void enterContext() noexcept;
void leaveContext() noexcept;

}  // namespace wf::mex

#define WF_EXPORT extern "C" __attribute__((visibility("default")))

// Defines the four entry-point symbols of a plug-in besides its typed entry:
// mexFunction, emlrtMexFcnProperties, NAME_initialize and NAME_terminate.
#define WF_PLUGIN(NAME, INPUTS, EXCHANGE)                                                    \
    WF_EXPORT void NAME##_initialize(void) {                                                 \
        wf::mex::enterContext();                                                             \
    }                                                                                        \
    WF_EXPORT void NAME##_terminate(void) {                                                  \
        wf::mex::leaveContext();                                                             \
    }                                                                                        \
    WF_EXPORT mxArray* emlrtMexFcnProperties(void) {                                         \
        return wf::mex::properties(#NAME, INPUTS);                                           \
    }                                                                                        \
    WF_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) { \
        static const wf::mex::Entry entry{#NAME, INPUTS, EXCHANGE};                          \
        wf::mex::gateway(entry, nlhs, plhs, nrhs, prhs);                                     \
    }
