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

}  // namespace wf::mex
