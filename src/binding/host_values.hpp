// Arrays held as the host's own values, where the host is Octave and its C++ interface is at
// hand: a complex argument is read in the host's interleaved storage (the separate-part API
// would first convert it into two new arrays), and a result array is handed to the host as its
// own value, which it takes without another copy. On any other host every function here
// returns nullptr and the callers keep to the plain MEX API.
//
// The arrays are passed as void* (mex.h's mxArray): this file is shared between the code built
// with mex.h and host_values.cpp, built with Octave's own class of the same name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/types.hpp"

namespace wf::mex {

// Whether this call exchanges columns through the host's own storage: on Octave, unless the
// environment has WF_MEX_EXCHANGE=copy, which keeps every argument and result to the MEX API's
// copying paths (the reference the host tests compare with). Read at every call.
bool hostExchange();

// The interleaved samples of a complex double array that the host holds as its own value, or
// nullptr (a real array, another class, or an array the host made with the MEX API). Valid as
// long as the argument lives; the array is never converted.
const cplx* hostComplexSamples(const void* a);

// A new rows x cols double array holding v's values, as the host's own value, or nullptr where
// the host offers none: one copy into storage allocated as the host frees an array's data, never
// cleared first, which the host then takes as it is. rows * cols must be v.size(). The caller
// owns the array until a record takes it (setField) or mxDestroyArray frees it; it must not be a
// plug-in's result itself, which only the MEX API's arrays can be. May throw what the host's
// allocation throws.
void* hostComplexArray(const CVec& v, std::size_t rows, std::size_t cols);
// The same for a column of `blocks` runs of `length` samples of p, run c from p[c * period]:
// the runs copied straight into the host's storage, or nullptr where the host offers none.
void* hostComplexRuns(const cplx* p, std::size_t period, std::size_t length, std::size_t blocks);
// The same for a column of `count` samples, p[m * step] for m < inside and zeros after.
void* hostComplexPicks(const cplx* p, std::size_t step, std::size_t inside, std::size_t count);
void* hostRealArray(const RVec& v, std::size_t rows, std::size_t cols);
// Room for a complex rows x cols array in storage the host will own, its samples (not cleared)
// at *data for the caller to write whole; or nullptr where the host offers none. The room
// becomes the host's array in hostComplexRoomArray (as hostComplexArray's, taking the storage
// as it is), or is freed by hostComplexRoomFree.
void* hostComplexRoom(std::size_t rows, std::size_t cols, cplx** data);
void* hostComplexRoomArray(void* room);
void hostComplexRoomFree(void* room) noexcept;
// The same for a real rows x cols array.
void* hostRealRoom(std::size_t rows, std::size_t cols, double** data);
void* hostRealRoomArray(void* room);
void hostRealRoomFree(void* room) noexcept;
// A new column of n doubles that fill(context, data) writes whole, as hostRealArray makes it, or
// nullptr where the host offers none (fill is then not called).
void* hostRealColumnFilled(std::size_t n, void (*fill)(const void* context, double* data),
                           const void* context);
template <class F>
void* hostRealColumnWith(std::size_t n, const F& fill) {
    return hostRealColumnFilled(
        n, [](const void* c, double* d) { (*static_cast<const F*>(c))(d); }, &fill);
}

// The 0-based positions of `table`, a real double column of n entries that the host holds as
// its own value, known to pass `valid`; or nullptr (the caller then checks the table itself).
// The positions are the host's own conversion of the table to an index, which it keeps with the
// array until the array changes. The conversion that last passed `valid` is held here, so that
// its storage cannot be freed and reused: when the host hands back that very storage for a
// table, the table is the one checked and is not checked again. Any other conversion is checked
// in full. Valid until the next call of this function or releaseHostValues.
const std::int64_t* hostPermutation(const void* table, std::size_t n,
                                    bool (*valid)(std::span<const std::int64_t>));
// Lets go of what hostPermutation holds: when the plug-in is cleared or the host exits.
void releaseHostValues() noexcept;

}  // namespace wf::mex
