#include "binding/gateway.hpp"

#include <mex.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "binding/host_exceptions.hpp"
#include "binding/host_values.hpp"
#include "binding/mex_host.hpp"
#include "core/error.hpp"

namespace wf::mex {

namespace {

// The host runtime's state for the plug-in: a call depth and an allocation count, reset on
// every call. Nothing here carries a value from one call into the next.
int callDepth = 0;

// Run by the host when it clears the plug-in or exits.
void exitHandler() {
    enterContext();
    leaveContext();
    releaseHostValues();
}

// A failure kept in plain buffers, so it can be raised after every C++ object of the call is
// gone (raising through the host does not return).
struct Failure {
    char id[128] = {};
    char message[2048] = {};

    void set(const std::string& i, const std::string& m) {
        std::snprintf(id, sizeof id, "%s", i.c_str());
        std::snprintf(message, sizeof message, "%s", m.c_str());
    }
};

// Raises through the host's error function with a struct of message and identifier, which keeps
// the text exactly as written (no format processing, no prefix).
[[noreturn]] void raiseThroughHost(const char* id, const char* message) {
    const char* names[] = {"message", "identifier"};
    mxArray* s = mxCreateStructMatrix(1, 1, 2, names);
    mxSetField(s, 0, "message", mxCreateString(message));
    mxSetField(s, 0, "identifier", mxCreateString(id));
    mexCallMATLAB(0, nullptr, 1, &s, "error");
    mexErrMsgIdAndTxt(id, "%s", message);  // not reached: error does not return
    for (;;) {
    }
}

[[noreturn]] void raiseCount(const char* id, const std::string& message) {
    Failure f;
    f.set(id, message);
    raiseThroughHost(f.id, f.message);
}

}  // namespace

void enterContext() noexcept {
    ++callDepth;
}
void leaveContext() noexcept {
    if (callDepth > 0) --callDepth;
}

void gateway(const Entry& entry, int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    mexAtExit(exitHandler);
    callDepth = 0;
    if (nrhs != entry.inputs) {
        raiseCount(ids::kWrongNumberOfInputs,
                   std::to_string(entry.inputs) + (entry.inputs == 1 ? " input" : " inputs") +
                       " required for entry-point '" + entry.name + "'.");
    }
    if (nlhs > 1) {
        raiseCount(ids::kTooManyOutputs,
                   std::string("Too many output arguments for entry-point '") + entry.name + "'.");
    }
    Failure failure;
    bool failed = false;
    mxArray* result = nullptr;
    enterContext();
    (void)takeHostException();  // nothing carries over from an earlier call
    try {
        MexHost host;  // restores the generator when it goes, whatever ended the call
        result = entry.exchange(prhs, host);
    } catch (const Interrupted&) {
        // The host's own exception (a Ctrl-C) is kept: handed back below.
        failure.set(ids::kInternal, std::string(entry.name) + " was interrupted.");
        failed = true;
    } catch (const Error& e) {
        failure.set(e.id(), e.message());
        failed = true;
    } catch (const std::bad_alloc&) {
        failure.set(ids::kOutOfMemory, std::string("Out of memory in ") + entry.name + ".");
        failed = true;
    } catch (const std::length_error&) {
        failure.set(ids::kOutOfMemory, std::string("Out of memory in ") + entry.name + ".");
        failed = true;
    } catch (const std::exception& e) {
        // Every host exception was turned into Interrupted at its call-back, so anything else
        // is a fault of ours: still one clear error, never a C++ exception into the host.
        failure.set(ids::kInternal, std::string(entry.name) + ": internal error: " + e.what());
        failed = true;
    } catch (...) {
        failure.set(ids::kInternal, std::string(entry.name) + ": internal error.");
        failed = true;
    }
    leaveContext();
    // Every object of the call is gone and the generator restored: a Ctrl-C that struck
    // anywhere in the call, its restoring included, now reaches the host as an ordinary
    // interruption, and the call returns nothing.
    if (std::exception_ptr e = takeHostException()) {
        if (result != nullptr) mxDestroyArray(result);
        std::rethrow_exception(e);
    }
    if (failed) raiseThroughHost(failure.id, failure.message);
    plhs[0] = result;
}

mxArray* properties(const char* name, int inputs) {
    const char* top[] = {"Version", "EntryPoints"};
    const char* ep[] = {"Name", "NumberOfInputs", "NumberOfOutputs", "ConstantInputs"};
    mxArray* entryPoints = mxCreateStructMatrix(1, 1, 4, ep);
    mxSetField(entryPoints, 0, "Name", mxCreateString(name));
    mxSetField(entryPoints, 0, "NumberOfInputs", mxCreateDoubleScalar(inputs));
    mxSetField(entryPoints, 0, "NumberOfOutputs", mxCreateDoubleScalar(1));
    mxSetField(entryPoints, 0, "ConstantInputs", mxCreateLogicalMatrix(1, inputs));
    mxArray* record = mxCreateStructMatrix(1, 1, 2, top);
    mxSetField(record, 0, "Version", mxCreateString("7.14.0.739 (R2012a)"));
    mxSetField(record, 0, "EntryPoints", entryPoints);
    return record;
}

}  // namespace wf::mex
