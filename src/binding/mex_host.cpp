#include "binding/mex_host.hpp"

#include <mex.h>

#include <cstdio>
#include <cstring>

#include "core/error.hpp"

namespace wf::mex {

namespace {

std::string number(double x) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", x);
    return buf;
}

// Calls the host function `name`, trapping its errors. Takes ownership of `args`.
// Returns the single result (owned by the caller) or nullptr when nout is 0.
mxArray* call(const char* name, int nout, std::vector<mxArray*> args, const std::string& what) {
    mxArray* out[1] = {nullptr};
    mxArray* err = mexCallMATLABWithTrap(nout, out, static_cast<int>(args.size()), args.data(),
                                         name);
    for (mxArray* a : args) mxDestroyArray(a);
    if (err != nullptr) {
        mxDestroyArray(err);
        raise(ids::kHostCallback, "The host's \"" + std::string(name) + "\" refused " + what + ".");
    }
    if (nout > 0 && out[0] == nullptr)
        raise(ids::kHostCallback, "The host's \"" + std::string(name) + "\" returned no value.");
    return out[0];
}

// Checks a draw returned by the host: a real double rows x cols array, copied out.
RVec takeDraw(mxArray* a, const char* name, std::size_t rows, std::size_t cols) {
    ArrayGuard guard(a);
    if (!mxIsDouble(a) || mxIsComplex(a) || mxIsSparse(a) || mxGetNumberOfDimensions(a) != 2 ||
        mxGetM(a) != rows || mxGetN(a) != cols)
        raise(ids::kHostCallback, "The host's \"" + std::string(name) +
                                      "\" returned another class or size than the " +
                                      std::to_string(rows) + "x" + std::to_string(cols) +
                                      " real double array asked for.");
    const double* p = mxGetPr(a);
    std::size_t n = rows * cols;
    return n == 0 ? RVec{} : RVec(p, p + n);
}

}  // namespace

MexHost::~MexHost() {
    while (!saved_.empty()) restore();
}

void MexHost::seedTwister(double seed) {
    mxArray* settings = call("rng", 1, {mxCreateDoubleScalar(seed), mxCreateString("twister")},
                             "the seed " + number(seed) + " for the \"twister\" generator");
    saved_.push_back(settings);
}

void MexHost::restore() noexcept {
    if (saved_.empty()) return;
    mxArray* settings = saved_.back();
    saved_.pop_back();
    mxArray* err = mexCallMATLABWithTrap(0, nullptr, 1, &settings, "rng");
    if (err != nullptr) mxDestroyArray(err);
    mxDestroyArray(settings);
}

RVec MexHost::rand(std::size_t n) {
    double dn = static_cast<double>(n);
    mxArray* a = call("rand", 1, {mxCreateDoubleScalar(dn), mxCreateDoubleScalar(1)},
                      "a draw of " + number(dn) + "x1 uniform numbers");
    return takeDraw(a, "rand", n, 1);
}

RVec MexHost::randn(std::size_t rows, std::size_t cols) {
    double dr = static_cast<double>(rows), dc = static_cast<double>(cols);
    mxArray* a = call("randn", 1, {mxCreateDoubleScalar(dr), mxCreateDoubleScalar(dc)},
                      "a draw of " + number(dr) + "x" + number(dc) + " normal numbers");
    return takeDraw(a, "randn", rows, cols);
}

}  // namespace wf::mex
