// Argument kinds of the exchange: each reads and checks one host array into a core value, or
// builds a new host array from one. The only place besides the gateway that touches mxArray.
#pragma once

#include <mex.h>

#include <cstddef>
#include <limits>
#include <span>
#include <string>

#include "core/types.hpp"

namespace wf::mex {

inline constexpr std::size_t kAnyLength = std::numeric_limits<std::size_t>::max();

// Readers: refuse another class, complexity or size with a wf::Error ("wf:badArgument")
// naming `what`. A real double array is accepted where a complex column is expected (the host
// drops all-zero imaginary parts), and a 0 x 0 array counts as an empty column or row.
double readRealScalar(const mxArray* a, const std::string& what);
RVec readRealColumn(const mxArray* a, const std::string& what, std::size_t maxLength);
// The length of a real double column, checked as readRealColumn checks it, without copying it.
std::size_t realColumnLength(const mxArray* a, const std::string& what, std::size_t maxLength);
// A real double column read in place, checked as readRealColumn checks it: valid while `a` lives.
std::span<const double> viewRealColumn(const mxArray* a, const std::string& what,
                                       std::size_t maxLength);
RVec readRealRow(const mxArray* a, const std::string& what, std::size_t maxLength);
CVec readComplexColumn(const mxArray* a, const std::string& what, std::size_t maxLength);
std::string readCharRow(const mxArray* a, const std::string& what, std::size_t maxLength);

// The parts of a complex double column as the host holds them, checked as readComplexColumn
// checks them, for a plug-in that reads only some of its samples (im is null for a real array).
struct ComplexColumnView {
    const cplx* host = nullptr;  // the samples in the host's own storage, where it offers them;
                                 // re and im are then null
    const double* re = nullptr;
    const double* im = nullptr;
    std::size_t size = 0;
};
// The length of a complex double column, checked as readComplexColumn checks it, without
// reading its data (which makes the host convert a complex array to separate parts).
std::size_t complexColumnLength(const mxArray* a, const std::string& what, std::size_t maxLength);
ComplexColumnView viewComplexColumn(const mxArray* a, const std::string& what,
                                    std::size_t maxLength);

// A complex column for the core to read: the host's own storage where it offers it, else a
// copy held here. Valid while `a` and this live.
class ComplexColumnSamples {
  public:
    ComplexColumnSamples(const mxArray* a, const std::string& what, std::size_t maxLength);
    ComplexColumnSamples(const ComplexColumnSamples&) = delete;
    ComplexColumnSamples& operator=(const ComplexColumnSamples&) = delete;
    std::span<const cplx> samples() const { return samples_; }

  private:
    CVec copy_;
    std::span<const cplx> samples_;
};

// Writers: new host arrays of the stated shape.
mxArray* makeRealScalar(double x);
mxArray* makeRealColumn(const RVec& v);
mxArray* makeCharRow(const std::string& s);
// A complex rows x cols array whose parts the caller fills (not zeroed).
mxArray* makeComplexUninit(std::size_t rows, std::size_t cols);
// Writers of a record's fields: the host's own arrays where it offers them (taken by the host
// without another copy), which only a record may hold (setField); the MEX API's elsewhere.
// They take the vector's storage where the host can own it as it is (the vector is left empty).
mxArray* fieldRealColumn(RVec& v);
mxArray* fieldRealRow(RVec& v);
mxArray* fieldComplexColumn(CVec& v);
mxArray* fieldComplexMatrix(CMat& m);

// The kinds as types, so that a record's field table names each field's kind once; they write
// record fields.
struct RealScalar {
    static double read(const mxArray* a, const std::string& w) { return readRealScalar(a, w); }
    static void check(const mxArray* a, const std::string& w) { (void)read(a, w); }
    static mxArray* write(double x) { return makeRealScalar(x); }
};
template <std::size_t B = kAnyLength>
struct RealColumn {
    static RVec read(const mxArray* a, const std::string& w) { return readRealColumn(a, w, B); }
    static void check(const mxArray* a, const std::string& w) { (void)realColumnLength(a, w, B); }
    static mxArray* write(RVec& v) { return fieldRealColumn(v); }
};
template <std::size_t B = kAnyLength>
struct RealRow {
    static RVec read(const mxArray* a, const std::string& w) { return readRealRow(a, w, B); }
    static void check(const mxArray* a, const std::string& w) { (void)read(a, w); }
    static mxArray* write(RVec& v) { return fieldRealRow(v); }
};
template <std::size_t B = kAnyLength>
struct ComplexColumn {
    static CVec read(const mxArray* a, const std::string& w) { return readComplexColumn(a, w, B); }
    static void check(const mxArray* a, const std::string& w) { (void)read(a, w); }
    static mxArray* write(CVec& v) { return fieldComplexColumn(v); }
};
template <std::size_t B = kAnyLength>
struct CharRow {
    static std::string read(const mxArray* a, const std::string& w) { return readCharRow(a, w, B); }
    static void check(const mxArray* a, const std::string& w) { (void)read(a, w); }
    static mxArray* write(const std::string& s) { return makeCharRow(s); }
};
struct ComplexMatrix {
    static mxArray* write(CMat& m) { return fieldComplexMatrix(m); }
};

// Room in the host's storage for up to nine result columns, real or complex, that a block writes
// in place; any room not taken into a result is freed. Only where the host offers its own arrays
// (hostExchange()): elsewhere make() fails with wf:internal.
class ResultRooms {
  public:
    ResultRooms() = default;
    ResultRooms(const ResultRooms&) = delete;
    ResultRooms& operator=(const ResultRooms&) = delete;
    ~ResultRooms();
    // Room for a complex rows x cols column i; returns its storage, to be written whole.
    cplx* make(std::size_t i, std::size_t rows, std::size_t cols);
    // The same for a real column.
    double* makeReal(std::size_t i, std::size_t rows, std::size_t cols);
    // Column i, written, as the host's array (the caller's to free).
    mxArray* take(std::size_t i);

  private:
    struct Room {
        void* room = nullptr;
        bool real = false;
    };
    // Refuses a room i out of range or already made.
    void claim(std::size_t i);
    // Keeps the host's room as room i (claimed): refused where the host offered none.
    void hold(std::size_t i, void* room, bool real);
    Room rooms_[9] = {};
};

// Destroys a host array unless released: results half-built when an error strikes are freed.
class ArrayGuard {
  public:
    explicit ArrayGuard(mxArray* a) : a_(a) {}
    ~ArrayGuard();
    ArrayGuard(const ArrayGuard&) = delete;
    ArrayGuard& operator=(const ArrayGuard&) = delete;
    mxArray* get() const { return a_; }
    mxArray* release() {
        mxArray* a = a_;
        a_ = nullptr;
        return a;
    }

  private:
    mxArray* a_;
};

}  // namespace wf::mex
