#include "binding/host_values.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#include "core/memory.hpp"

// Octave's value classes and its own mxArray class (not mex.h's opaque one).
#if __has_include(<octave/mxarray.h>)
#include <octave/oct.h>
// oct.h first: mxarray.h needs Octave's configuration and value types.
#include <octave/mxarray.h>
#include <octave/ov-cx-mat.h>
#include <octave/ov-re-mat.h>
#define WF_OCTAVE_VALUES 1
#else
#define WF_OCTAVE_VALUES 0
#endif

namespace wf::mex {

#if WF_OCTAVE_VALUES

namespace {

// rows * cols values for Octave to own, written by fill(data): allocated as Octave's Array
// allocates (and frees) its data, but not value-initialised, since fill writes every element
// before the host sees any.
template <class T, class Fill>
Array<T> adopt(std::size_t rows, std::size_t cols, Fill fill) {
    const std::size_t n = rows * cols;
    std::allocator<T> alloc;
    T* data = alloc.allocate(n);
    // Fresh pages of a long result cost the host a fault each on first touch: on huge pages,
    // 512 times fewer (as the core's long columns are made).
    adviseHugePages(data, n * sizeof(T));
    fill(data);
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

bool hostExchange() {
    const char* e = std::getenv("WF_MEX_EXCHANGE");
    return e == nullptr || std::strcmp(e, "copy") != 0;
}

const cplx* hostComplexSamples(const void* a) {
    const auto* x = static_cast<const mxArray*>(a);
    if (x == nullptr || !hostExchange() || !x->is_octave_value()) return nullptr;
    // A copy of a full complex matrix shares the argument's array: the pointer stays valid
    // while the argument holds it. Any other value (a scalar, a diagonal matrix) would make a
    // new array, gone when this returns.
    const octave_value v = x->as_octave_value();
    if (v.type_id() != octave_complex_matrix::static_type_id()) return nullptr;
    return v.complex_array_value().data();
}

void* hostComplexArray(const CVec& v, std::size_t rows, std::size_t cols) {
    if (!hostExchange()) return nullptr;
    return wrap(octave_value(ComplexNDArray(
        adopt<Complex>(rows, cols, [&](Complex* d) { std::copy_n(v.data(), rows * cols, d); }))));
}

void* hostComplexRuns(const cplx* p, std::size_t period, std::size_t length, std::size_t blocks) {
    if (!hostExchange()) return nullptr;
    return wrap(octave_value(ComplexNDArray(adopt<Complex>(length * blocks, 1, [&](Complex* d) {
        for (std::size_t c = 0; c < blocks; ++c)
            std::copy_n(p + c * period, length, d + c * length);
    }))));
}

void* hostRealArray(const RVec& v, std::size_t rows, std::size_t cols) {
    if (!hostExchange()) return nullptr;
    return wrap(octave_value(NDArray(
        adopt<double>(rows, cols, [&](double* d) { std::copy_n(v.data(), rows * cols, d); }))));
}

void* hostComplexPicks(const cplx* p, std::size_t step, std::size_t inside, std::size_t count) {
    if (!hostExchange()) return nullptr;
    return wrap(octave_value(ComplexNDArray(adopt<Complex>(count, 1, [&](Complex* d) {
        for (std::size_t m = 0; m < inside; ++m) d[m] = p[m * step];
        std::fill(d + inside, d + count, Complex{});
    }))));
}

// The room is held as the array alone: the value is made only once the samples are written,
// since making it reads them (an array whose imaginary parts are all zero becomes a real one).
void* hostComplexRoom(std::size_t rows, std::size_t cols, cplx** data) {
    static_assert(std::is_same_v<Complex, cplx>);
    if (!hostExchange()) return nullptr;
    return new ComplexNDArray(adopt<Complex>(rows, cols, [&](Complex* d) { *data = d; }));
}

void* hostComplexRoomArray(void* room) {
    std::unique_ptr<ComplexNDArray> a(static_cast<ComplexNDArray*>(room));
    return wrap(octave_value(*a));
}

void hostComplexRoomFree(void* room) noexcept {
    delete static_cast<ComplexNDArray*>(room);
}

void* hostRealRoom(std::size_t rows, std::size_t cols, double** data) {
    if (!hostExchange()) return nullptr;
    return new NDArray(adopt<double>(rows, cols, [&](double* d) { *data = d; }));
}

void* hostRealRoomArray(void* room) {
    std::unique_ptr<NDArray> a(static_cast<NDArray*>(room));
    return wrap(octave_value(*a));
}

void hostRealRoomFree(void* room) noexcept {
    delete static_cast<NDArray*>(room);
}

void* hostRealColumnFilled(std::size_t n, void (*fill)(const void* context, double* data),
                           const void* context) {
    if (!hostExchange()) return nullptr;
    return wrap(octave_value(NDArray(adopt<double>(n, 1, [&](double* d) { fill(context, d); }))));
}

namespace {
static_assert(std::is_same_v<octave_idx_type, std::int64_t>);
// The host's conversion of the table that last passed the check. Held on the heap, not as a
// static object: it is Octave's and must go while Octave runs (releaseHostValues at exit),
// never in a static destructor after the host's own teardown.
octave::idx_vector* checkedIndex = nullptr;
}  // namespace

const std::int64_t* hostPermutation(const void* table, std::size_t n,
                                    bool (*valid)(std::span<const std::int64_t>)) {
    const auto* x = static_cast<const mxArray*>(table);
    if (x == nullptr || n == 0 || !hostExchange() || !x->is_octave_value()) return nullptr;
    // The value shares its matrix with the caller's: its index conversion is cached in that
    // matrix (as when the caller indexes with it) and dropped by the host whenever the matrix
    // changes; a copy of the value shares both.
    const octave_value v = x->as_octave_value();
    if (v.type_id() != octave_matrix::static_type_id()) return nullptr;
    octave::idx_vector index;
    try {
        index = v.index_vector();
    } catch (const octave::execution_exception&) {
        return nullptr;  // no index (an entry not a positive whole number): the caller refuses it
    }
    if (index.idx_class() != octave::idx_vector::class_vector ||
        static_cast<std::size_t>(index.length(0)) != n)
        return nullptr;
    const std::int64_t* positions = index.raw();
    // The held conversion keeps its storage: the same storage handed back is the same
    // conversion, of a table that has not changed since it passed.
    if (checkedIndex != nullptr && checkedIndex->raw() == positions &&
        static_cast<std::size_t>(checkedIndex->length(0)) == n)
        return positions;
    if (!valid({positions, n})) return nullptr;
    auto* held = new octave::idx_vector(index);
    delete checkedIndex;
    checkedIndex = held;
    return positions;
}

void releaseHostValues() noexcept {
    delete checkedIndex;
    checkedIndex = nullptr;
}

#else

bool hostExchange() {
    return false;
}
const cplx* hostComplexSamples(const void*) {
    return nullptr;
}
void* hostComplexArray(const CVec&, std::size_t, std::size_t) {
    return nullptr;
}
void* hostComplexRuns(const cplx*, std::size_t, std::size_t, std::size_t) {
    return nullptr;
}
void* hostComplexPicks(const cplx*, std::size_t, std::size_t, std::size_t) {
    return nullptr;
}
void* hostRealArray(const RVec&, std::size_t, std::size_t) {
    return nullptr;
}
void* hostComplexRoom(std::size_t, std::size_t, cplx**) {
    return nullptr;
}
void* hostComplexRoomArray(void*) {
    return nullptr;
}
void hostComplexRoomFree(void*) noexcept {}
void* hostRealRoom(std::size_t, std::size_t, double**) {
    return nullptr;
}
void* hostRealRoomArray(void*) {
    return nullptr;
}
void hostRealRoomFree(void*) noexcept {}
void* hostRealColumnFilled(std::size_t, void (*)(const void*, double*), const void*) {
    return nullptr;
}
const std::int64_t* hostPermutation(const void*, std::size_t,
                                    bool (*)(std::span<const std::int64_t>)) {
    return nullptr;
}
void releaseHostValues() noexcept {}

#endif

}  // namespace wf::mex
