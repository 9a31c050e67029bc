#include "binding/host_values.hpp"

#include <algorithm>
#include <memory>

// Octave's value classes and its own mxArray class (not mex.h's opaque one).
#if __has_include(<octave/mxarray.h>)
#include <octave/oct.h>
// oct.h first: mxarray.h needs Octave's configuration and value types.
#include <octave/mxarray.h>
#include <octave/ov-cx-mat.h>
#define WF_OCTAVE_VALUES 1
#else
#define WF_OCTAVE_VALUES 0
#endif

namespace wf::mex {

#if WF_OCTAVE_VALUES

namespace {

// An array of n elements of T for Octave to own: allocated as Octave's Array allocates (and
// frees) its data, but not value-initialised, since every element is written at once.
template <class T>
Array<T> adopt(const T* p, std::size_t rows, std::size_t cols) {
    const std::size_t n = rows * cols;
    std::allocator<T> alloc;
    T* data = alloc.allocate(n);
    std::copy_n(p, n, data);
    try {
        return Array<T>(data, dim_vector(static_cast<octave_idx_type>(rows),
                                         static_cast<octave_idx_type>(cols)));
    } catch (...) {
        alloc.deallocate(data, n);
        throw;
    }
}

// The host's value wrapped as an array of the MEX API, unmarked: the record that takes it
// frees it, like any other array it holds.
void* wrap(const octave_value& v) {
    return new mxArray(false, v);
}

}  // namespace

const cplx* hostComplexSamples(const void* a) {
    const auto* x = static_cast<const mxArray*>(a);
    if (x == nullptr || !x->is_octave_value()) return nullptr;
    // A copy of the value shares the argument's data: the pointer stays valid while the
    // argument holds it.
    // Only a full complex matrix shares its array; a scalar, a diagonal or a range would make
    // a new one, gone when the call below returns.
    const octave_value v = x->as_octave_value();
    if (v.type_id() != octave_complex_matrix::static_type_id()) return nullptr;
    return v.complex_array_value().data();
}

void* hostComplexArray(const cplx* p, std::size_t rows, std::size_t cols) {
    return wrap(octave_value(ComplexNDArray(adopt<Complex>(p, rows, cols))));
}

void* hostRealArray(const double* p, std::size_t rows, std::size_t cols) {
    return wrap(octave_value(NDArray(adopt<double>(p, rows, cols))));
}

#else

const cplx* hostComplexSamples(const void*) {
    return nullptr;
}
void* hostComplexArray(const cplx*, std::size_t, std::size_t) {
    return nullptr;
}
void* hostRealArray(const double*, std::size_t, std::size_t) {
    return nullptr;
}

#endif

}  // namespace wf::mex
