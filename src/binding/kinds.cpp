#include "binding/kinds.hpp"

#include <mex.h>

#include <cstring>
#include <iterator>
#include <utility>

#include "binding/host_exceptions.hpp"
#include "binding/host_values.hpp"
#include "core/error.hpp"

namespace wf::mex {

namespace {

// Does not return, which the readers rely on: the code after a failed check would otherwise use a
// length or a data pointer that was never validated.
[[noreturn]] void refuse(const std::string& what, const std::string& expected) {
    raise(ids::kBadArgument, "Expected " + what + " to be " + expected + ".");
}

// With a limit of 8 the text becomes "a real double column of at most 8 elements"; with kAnyLength
// the shape stands alone.
std::string bound(const char* shape, std::size_t maxLength) {
    std::string s = shape;
    if (maxLength != kAnyLength) s += " of at most " + std::to_string(maxLength) + " elements";
    return s;
}

// A null result is not an error: it tells the caller to read the separate parts instead.
const cplx* hostSamples(const mxArray* a) {
    return allocate([&] { return hostComplexSamples(a); });
}

bool isPlainDouble(const mxArray* a) {
    if (a == nullptr || !mxIsDouble(a) || mxIsSparse(a)) return false;
    // Octave 7.3 loses the copy of an argument's dimensions that a size query caches when the
    // argument is converted afterwards, as a complex one is by mxGetPi (about 80 bytes per
    // argument and call). Converting before any size query keeps the memory flat; an array
    // read in the host's own storage is never converted.
    if (mxIsComplex(a) && hostSamples(a) == nullptr) (void)allocate([&] { return mxGetPi(a); });
    return mxGetNumberOfDimensions(a) == 2;
}

// Length of an n x 1 array (or of a 0 x 0 one, the host's plain empty array).
bool columnLength(const mxArray* a, std::size_t& n) {
    std::size_t r = mxGetM(a), c = mxGetN(a);
    // A 0 x 1 array passes with length 0, but a 1 x 0 one is refused. On refusal n is left as it
    // was.
    if (c == 1 || (r == 0 && c == 0)) {
        n = r;
        return true;
    }
    return false;
}

// The mirror of columnLength: 1 x 0 passes with length 0 and 0 x 1 is refused. A 1 x 1 array
// counts as both a row and a column.
bool rowLength(const mxArray* a, std::size_t& n) {
    std::size_t r = mxGetM(a), c = mxGetN(a);
    if (r == 1 || (r == 0 && c == 0)) {
        n = c;
        return true;
    }
    return false;
}

// Reading the data can make the host convert the array (and fail to allocate): guarded.
const double* realPart(const mxArray* a) {
    return allocate([&] { return mxGetPr(a); });
}
const double* imagPart(const mxArray* a) {
    return allocate([&] { return mxGetPi(a); });
}

RVec copyReal(const mxArray* a, std::size_t n) {
    const double* p = realPart(a);
    return n == 0 ? RVec{} : RVec(p, p + n);
}

}  // namespace

double readRealScalar(const mxArray* a, const std::string& what) {
    // isPlainDouble has to come first: it rejects null and does any conversion before the size
    // queries that follow.
    if (!isPlainDouble(a) || mxIsComplex(a) || mxGetM(a) != 1 || mxGetN(a) != 1)
        refuse(what, "a real double scalar");
    return *realPart(a);
}

std::size_t realColumnLength(const mxArray* a, const std::string& what, std::size_t maxLength) {
    std::size_t n = 0;
    // columnLength sets n before the limit is compared, so the order of these tests matters.
    if (!isPlainDouble(a) || mxIsComplex(a) || !columnLength(a, n) || n > maxLength)
        refuse(what, bound("a real double column", maxLength));
    return n;
}

RVec readRealColumn(const mxArray* a, const std::string& what, std::size_t maxLength) {
    return copyReal(a, realColumnLength(a, what, maxLength));
}

std::span<const double> viewRealColumn(const mxArray* a, const std::string& what,
                                       std::size_t maxLength) {
    const std::size_t n = realColumnLength(a, what, maxLength);
    if (n == 0) return {};
    return {realPart(a), n};
}

RVec readRealRow(const mxArray* a, const std::string& what, std::size_t maxLength) {
    std::size_t n = 0;
    if (!isPlainDouble(a) || mxIsComplex(a) || !rowLength(a, n) || n > maxLength)
        refuse(what, bound("a real double row", maxLength));
    return copyReal(a, n);
}

std::size_t complexColumnLength(const mxArray* a, const std::string& what, std::size_t maxLength) {
    std::size_t n = 0;
    // Repeats the tests of isPlainDouble but leaves out its mxGetPi step, which would convert a
    // complex argument just to learn its length.
    if (a == nullptr || !mxIsDouble(a) || mxIsSparse(a) || mxGetNumberOfDimensions(a) != 2 ||
        !columnLength(a, n) || n > maxLength)
        refuse(what, bound("a complex double column", maxLength));
    return n;
}

ComplexColumnView viewComplexColumn(const mxArray* a, const std::string& what,
                                    std::size_t maxLength) {
    ComplexColumnView v;
    if (!isPlainDouble(a) || !columnLength(a, v.size) || v.size > maxLength)
        refuse(what, bound("a complex double column", maxLength));
    // When the host's samples are found, re and im stay null, so callers must test host before
    // touching either part.
    if (mxIsComplex(a) && (v.host = hostSamples(a)) != nullptr) return v;
    v.re = realPart(a);
    v.im = mxIsComplex(a) ? imagPart(a) : nullptr;
    return v;
}

ComplexColumnSamples::ComplexColumnSamples(const mxArray* a, const std::string& what,
                                           std::size_t maxLength) {
    const ComplexColumnView x = viewComplexColumn(a, what, maxLength);
    if (x.host != nullptr) {
        samples_ = {x.host, x.size};
        return;
    }
    copy_.resize(x.size);
    for (std::size_t i = 0; i < x.size; ++i)
        copy_[i] = cplx(x.re[i], x.im != nullptr ? x.im[i] : 0.0);
    // Taken only once copy_ has its final size and contents, since a later resize could leave the
    // span dangling.
    samples_ = copy_;
}

// Copies on both routes, so the result does not depend on the argument's lifetime.
CVec readComplexColumn(const mxArray* a, const std::string& what, std::size_t maxLength) {
    const ComplexColumnView x = viewComplexColumn(a, what, maxLength);
    if (x.host != nullptr) return CVec(x.host, x.host + x.size);
    CVec v(x.size);
    if (x.im != nullptr) {
        for (std::size_t i = 0; i < x.size; ++i) v[i] = cplx(x.re[i], x.im[i]);
    } else {
        for (std::size_t i = 0; i < x.size; ++i) v[i] = cplx(x.re[i], 0.0);
    }
    return v;
}

std::string readCharRow(const mxArray* a, const std::string& what, std::size_t maxLength) {
    std::size_t n = 0;
    if (a == nullptr || !mxIsChar(a) || mxGetNumberOfDimensions(a) != 2 || !rowLength(a, n) ||
        n > maxLength)
        refuse(what, bound("a character row", maxLength));
    // One extra place for the terminator that mxGetString writes: "abc" needs a buffer of 4, and
    // the resize below brings the string back to 3.
    std::string s(n + 1, '\0');
    if (n > 0 && allocate([&] { return mxGetString(a, s.data(), s.size()); }) != 0)
        refuse(what, "a plain character row");
    s.resize(n);
    return s;
}

mxArray* makeRealScalar(double x) {
    return allocate([&] { return mxCreateDoubleScalar(x); });
}

namespace {
// Needs v.size() == rows * cols: fewer values would leave elements uninitialised, more would write
// past the array.
mxArray* makeReal(const RVec& v, std::size_t rows, std::size_t cols) {
    // Filled whole below: no zeroing pass.
    mxArray* a =
        allocate([&] { return mxCreateUninitNumericMatrix(rows, cols, mxDOUBLE_CLASS, mxREAL); });
    if (!v.empty()) std::memcpy(mxGetPr(a), v.data(), v.size() * sizeof(double));
    return a;
}
// Splits the interleaved values into the two separate parts, under the same size condition as
// makeReal.
mxArray* makeComplex(const CVec& v, std::size_t rows, std::size_t cols) {
    mxArray* a = makeComplexUninit(rows, cols);
    double* re = mxGetPr(a);
    double* im = mxGetPi(a);
    for (std::size_t i = 0; i < v.size(); ++i) {
        re[i] = v[i].real();
        im[i] = v[i].imag();
    }
    return a;
}

// Guards the copies that follow. Six values declared as 2x4 would make the host route read two
// past the end of v, and the MEX route leave two elements unset. It is reported as kInternal
// because the shape comes from the plug-in, not from an argument.
void checkShape(std::size_t size, std::size_t rows, std::size_t cols) {
    if (size != rows * cols)
        raise(ids::kInternal, "A result of " + std::to_string(size) + " values is not " +
                                  std::to_string(rows) + "x" + std::to_string(cols) + ".");
}

// A record field's array: the host's own value where it offers one (no second copy when the
// host takes the result), else the MEX API's.
mxArray* fieldReal(RVec& v, std::size_t rows, std::size_t cols) {
    checkShape(v.size(), rows, cols);
    if (mxArray* a = allocate([&] { return hostRealArray(v, rows, cols); })) return a;
    return makeReal(v, rows, cols);
}
mxArray* fieldComplex(CVec& v, std::size_t rows, std::size_t cols) {
    checkShape(v.size(), rows, cols);
    if (mxArray* a = allocate([&] { return hostComplexArray(v, rows, cols); })) return a;
    return makeComplex(v, rows, cols);
}
}  // namespace

mxArray* fieldRealColumn(RVec& v) {
    return fieldReal(v, v.size(), 1);
}
mxArray* fieldRealRow(RVec& v) {
    return fieldReal(v, 1, v.size());
}
mxArray* fieldComplexColumn(CVec& v) {
    return fieldComplex(v, v.size(), 1);
}
// The shape comes from m itself here, not from the vector's length, so this is the field writer
// whose shape check can fail. The values are copied in stored order, so m.data must be column by
// column, as the host lays out a matrix.
mxArray* fieldComplexMatrix(CMat& m) {
    return fieldComplex(m.data, m.rows, m.cols);
}

// Goes straight to the MEX API, so unlike a record field this array may also be a plug-in's result
// itself.
mxArray* makeRealColumn(const RVec& v) {
    return makeReal(v, v.size(), 1);
}
mxArray* makeComplexUninit(std::size_t rows, std::size_t cols) {
    return allocate(
        [&] { return mxCreateUninitNumericMatrix(rows, cols, mxDOUBLE_CLASS, mxCOMPLEX); });
}
mxArray* makeCharRow(const std::string& s) {
    // The string is passed as a C string, so text after an embedded null character is dropped.
    return allocate([&] { return mxCreateString(s.c_str()); });
}

ResultRooms::~ResultRooms() {
    for (const Room& r : rooms_) {
        if (r.real)
            hostRealRoomFree(r.room);
        else
            hostComplexRoomFree(r.room);
    }
}

void ResultRooms::claim(std::size_t i) {
    if (i >= std::size(rooms_) || rooms_[i].room != nullptr)
        raise(ids::kInternal, "Result room " + std::to_string(i) + " is not free.");
}

void ResultRooms::hold(std::size_t i, void* room, bool real) {
    if (room == nullptr) raise(ids::kInternal, "The host offers no storage for a result.");
    rooms_[i] = {room, real};
}

cplx* ResultRooms::make(std::size_t i, std::size_t rows, std::size_t cols) {
    claim(i);
    cplx* data = nullptr;
    hold(i, allocate([&] { return hostComplexRoom(rows, cols, &data); }), false);
    return data;
}

double* ResultRooms::makeReal(std::size_t i, std::size_t rows, std::size_t cols) {
    claim(i);
    double* data = nullptr;
    hold(i, allocate([&] { return hostRealRoom(rows, cols, &data); }), true);
    return data;
}

mxArray* ResultRooms::take(std::size_t i) {
    if (i >= std::size(rooms_) || rooms_[i].room == nullptr)
        raise(ids::kInternal, "Result room " + std::to_string(i) + " was not made.");
    const Room r = std::exchange(rooms_[i], Room{});
    return static_cast<mxArray*>(allocate(
        [&] { return r.real ? hostRealRoomArray(r.room) : hostComplexRoomArray(r.room); }));
}

ArrayGuard::~ArrayGuard() {
    // release() leaves a null pointer here, so an array handed on to a new owner is not destroyed
    // twice.
    if (a_ != nullptr) mxDestroyArray(a_);
}

}  // namespace wf::mex
