#include "binding/mex_host.hpp"

#include <mex.h>

#include <cstdio>
#include <cstring>

#include "binding/host_exceptions.hpp"
#include "core/error.hpp"
#include "core/memory.hpp"

namespace wf::mex {

namespace {

std::string number(double x) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", x);
    return buf;
}

// Arguments of one call-back, owned until the call returns.
class Args {
  public:
    Args() { arrays_.reserve(2); }
    ~Args() {
        for (mxArray* a : arrays_) mxDestroyArray(a);
    }
    Args(const Args&) = delete;
    Args& operator=(const Args&) = delete;
    Args& number(double x) {
        return add(allocate([&] { return mxCreateDoubleScalar(x); }));
    }
    Args& text(const char* s) {
        return add(allocate([&] { return mxCreateString(s); }));
    }
    int size() const { return static_cast<int>(arrays_.size()); }
    mxArray** data() { return arrays_.data(); }

  private:
    Args& add(mxArray* a) {
        arrays_.push_back(a);  // never reallocates: room for two was made
        return *this;
    }
    std::vector<mxArray*> arrays_;
};

// Calls the host function `name`, trapping its errors; what the host throws (a Ctrl-C) is kept
// for the gateway. Returns the single result (owned by the caller) or nullptr when nout is 0.
mxArray* call(const char* name, int nout, Args& args, const std::string& what) {
    mxArray* out[1] = {nullptr};
    mxArray* err = nullptr;
    try {
        err = mexCallMATLABWithTrap(nout, out, args.size(), args.data(), name);
    } catch (...) {
        handBack();
    }
    if (err != nullptr) {
        mxDestroyArray(err);
        raise(ids::kHostCallback, "The host's \"" + std::string(name) + "\" refused " + what + ".");
    }
    if (nout > 0 && out[0] == nullptr)
        raise(ids::kHostCallback, "The host's \"" + std::string(name) + "\" returned no value.");
    return out[0];
}

}  // namespace

mxArray* callHost(const char* name, int nin, mxArray** in, const std::string& what) {
    mxArray* out[1] = {nullptr};
    mxArray* err = nullptr;
    try {
        err = mexCallMATLABWithTrap(1, out, nin, in, name);
    } catch (...) {
        handBack();
    }
    if (err != nullptr) {
        mxDestroyArray(err);
        raise(ids::kHostCallback, "The host's \"" + std::string(name) + "\" refused " + what + ".");
    }
    if (out[0] == nullptr)
        raise(ids::kHostCallback, "The host's \"" + std::string(name) + "\" returned no value.");
    return out[0];
}

namespace {

// Checks a draw returned by the host: a real double rows x cols array, copied into out (its
// room reused where it suffices; a long column on huge pages where offered, since it is
// written whole straight away).
void takeDrawInto(RVec& out, mxArray* a, const char* name, std::size_t rows, std::size_t cols) {
    ArrayGuard guard(a);
    if (!mxIsDouble(a) || mxIsComplex(a) || mxIsSparse(a) || mxGetNumberOfDimensions(a) != 2 ||
        mxGetM(a) != rows || mxGetN(a) != cols)
        raise(ids::kHostCallback, "The host's \"" + std::string(name) +
                                      "\" returned another class or size than the " +
                                      std::to_string(rows) + "x" + std::to_string(cols) +
                                      " real double array asked for.");
    const std::size_t n = rows * cols;
    if (n == 0) {
        out.clear();
        return;
    }
    const double* p = allocate([&] { return mxGetPr(a); });
    if (out.capacity() < n) {
        RVec().swap(out);
        out.reserve(n);
        adviseHugePages(out.data(), n * sizeof(double));
    }
    out.assign(p, p + n);
}

RVec takeDraw(mxArray* a, const char* name, std::size_t rows, std::size_t cols) {
    RVec out;
    takeDrawInto(out, a, name, rows, cols);
    return out;
}

// Two host arrays holding the same real doubles, bit for bit (a legacy seed can be a NaN).
// Reading an array the host returned can make it convert the array: guarded.
bool sameDoubles(const mxArray* a, const mxArray* b) {
    if (a == nullptr || b == nullptr || !mxIsDouble(a) || !mxIsDouble(b) || mxIsComplex(a) ||
        mxIsComplex(b) || mxGetNumberOfElements(a) != mxGetNumberOfElements(b))
        return false;
    const std::size_t n = mxGetNumberOfElements(a);
    if (n == 0) return true;
    const double* pa = allocate([&] { return mxGetPr(a); });
    const double* pb = allocate([&] { return mxGetPr(b); });
    return std::memcmp(pa, pb, n * sizeof(double)) == 0;
}

// A call-back made while restoring, where nothing may be thrown: the host's exceptions are
// kept for the gateway and the call is tried again (a second Ctrl-C can strike the retry).
// Returns the result (nout 1) or nullptr, and whether the call ran.
bool callQuietly(const char* name, int nout, int nin, mxArray** in, mxArray** out) noexcept {
    for (int attempt = 0; attempt < 8; ++attempt) {
        try {
            mxArray* err = mexCallMATLABWithTrap(nout, out, nin, in, name);
            if (err == nullptr) return true;
            mxDestroyArray(err);
            return false;
        } catch (...) {
            // Only an interrupt goes back to the host; anything else (the host short of memory)
            // is tried again.
            if (isHostInterrupt()) keepHostException(std::current_exception());
        }
    }
    return false;
}

mxArray* queryQuietly(const char* name, mxArray* arg) noexcept {
    mxArray* out[1] = {nullptr};
    return callQuietly(name, 1, arg ? 1 : 0, &arg, out) ? out[0] : nullptr;
}

}  // namespace

void MexHost::Saved::release() noexcept {
    for (mxArray* a : {settings, randSeed[0], randSeed[1], randnSeed[0], randnSeed[1], state})
        if (a != nullptr) mxDestroyArray(a);
    *this = Saved{};
}

MexHost::~MexHost() {
    while (!saved_.empty()) restore();
}

// Octave's "rng" records only the twister states, and setting them switches a caller on the
// legacy generators (rand('seed', x)) to the twister. Which one is active shows in one draw:
// in legacy mode it moves rand's legacy seed, in twister mode it leaves it. The draw is undone
// on restoring, like everything else the call does to the generator.
void MexHost::seedTwister(double seed) {
    checkSeed(seed);
    saved_.reserve(saved_.size() + 1);
    {
        Saved s;
        try {
            s.state = allocate([] { return mxCreateString("state"); });
            s.randSeed[0] = allocate([] { return mxCreateString("seed"); });
            s.randnSeed[0] = allocate([] { return mxCreateString("seed"); });
            Args none;
            s.settings = call("rng", 1, none, "a query of its settings");
            Args seedQuery;
            seedQuery.text("seed");
            s.randSeed[1] = call("rand", 1, seedQuery, "a query of its legacy seed");
            s.randnSeed[1] = call("randn", 1, seedQuery, "a query of its legacy seed");
        } catch (...) {
            s.release();
            throw;
        }
        saved_.push_back(s);  // room was made: from here on, restore() undoes what follows
    }
    Saved& s = saved_.back();
    try {
        Args one;
        one.number(1);
        mxDestroyArray(call("rand", 1, one, "a draw of 1 uniform number"));
        Args seedQuery;
        seedQuery.text("seed");
        ArrayGuard after(call("rand", 1, seedQuery, "a query of its legacy seed"));
        s.legacy = sameDoubles(after.get(), s.randSeed[1]) ? Legacy::kNo : Legacy::kYes;
        Args twister;
        twister.number(seed).text("twister");
        call("rng", 0, twister, "the seed " + number(seed) + " for the \"twister\" generator");
    } catch (...) {
        restore();
        throw;
    }
}

// Which generator the detection draw of seedTwister moved, if it was made.
MexHost::Moved MexHost::movedSince(const Saved& s) noexcept {
    mxArray* seedNow = queryQuietly("rand", s.randSeed[0]);
    mxArray* stateNow = nullptr;
    Moved moved = Moved::kTwister;  // when nothing can be read: put the twister states back
    try {
        if (seedNow != nullptr && !sameDoubles(seedNow, s.randSeed[1])) {
            moved = Moved::kLegacySeed;
        } else if ((stateNow = queryQuietly("rand", s.state)) != nullptr) {
            const mxArray* states = allocate([&] { return mxGetField(s.settings, 0, "State"); });
            const mxArray* saved = states && mxIsCell(states)
                                       ? allocate([&] { return mxGetCell(states, 0); })
                                       : nullptr;
            if (sameDoubles(stateNow, saved)) moved = Moved::kNothing;
        }
    } catch (...) {
        if (isHostInterrupt()) keepHostException(std::current_exception());
    }
    if (seedNow != nullptr) mxDestroyArray(seedNow);
    if (stateNow != nullptr) mxDestroyArray(stateNow);
    return moved;
}

// Puts back, in order, the twister states and (for a legacy caller) the legacy seeds, which
// switch the caller back to the legacy generators.
void MexHost::restore() noexcept {
    if (saved_.empty()) return;
    Saved s = saved_.back();
    saved_.pop_back();
    if (s.legacy == Legacy::kUnknown) {
        // Stopped before the draw that tells the generators apart was seen: what moved tells.
        switch (movedSince(s)) {
            case Moved::kNothing:  // the generator is as found, whichever is active
                s.release();
                return;
            case Moved::kLegacySeed:
                s.legacy = Legacy::kYes;
                break;
            case Moved::kTwister:
                s.legacy = Legacy::kNo;
                break;
        }
    }
    callQuietly("rng", 0, 1, &s.settings, nullptr);
    if (s.legacy == Legacy::kYes) {
        callQuietly("rand", 0, 2, s.randSeed, nullptr);
        callQuietly("randn", 0, 2, s.randnSeed, nullptr);
    }
    s.release();
}

RVec MexHost::rand(std::size_t n) {
    double dn = static_cast<double>(n);
    Args args;
    args.number(dn).number(1);
    mxArray* a = call("rand", 1, args, "a draw of " + number(dn) + "x1 uniform numbers");
    return takeDraw(a, "rand", n, 1);
}

RVec MexHost::randn(std::size_t rows, std::size_t cols) {
    RVec out;
    randnInto(out, rows, cols);
    return out;
}

void MexHost::randnInto(RVec& out, std::size_t rows, std::size_t cols) {
    double dr = static_cast<double>(rows), dc = static_cast<double>(cols);
    Args args;
    args.number(dr).number(dc);
    mxArray* a =
        call("randn", 1, args, "a draw of " + number(dr) + "x" + number(dc) + " normal numbers");
    takeDrawInto(out, a, "randn", rows, cols);
}

void MexHost::checkInterrupt() {
    pollHostInterrupt();
}

}  // namespace wf::mex
