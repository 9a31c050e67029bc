/*
 * Checks the shape of a host struct and gives access to its fields, for the record reader and
 * writer templates. Reading runs checkRecord first and then getField for each name; writing makes
 * an empty record and fills it through setField. Host calls that may allocate or convert go
 * through allocate, and guards keep ownership clear if one fails.
 */
#include "binding/fields.hpp"

#include <mex.h>

#include <cstring>

#include "binding/host_exceptions.hpp"
#include "core/error.hpp"

namespace wf::mex {

void checkRecord(const mxArray* a, const std::string& what, const char* const* names,
                 std::size_t count) {
    // Built before the checks, so that each refusal can list the full set of expected fields.
    std::string list;
    for (std::size_t i = 0; i < count; ++i) list += (i ? ", " : "") + std::string(names[i]);
    // Must not return: after the null check below, the code goes on to use a.
    auto refuse = [&](const std::string& why) {
        raise(ids::kBadArgument, "Expected " + what +
                                     " to be a 1x1 struct with exactly the fields " + list + " (" +
                                     why + ").");
    };
    if (a == nullptr || !mxIsStruct(a)) refuse("it is not a struct");
    // Convert the record before any size query: Octave 7.3 loses the dimensions that a size
    // query caches when mxGetField converts the record later (see isPlainDouble in kinds.cpp).
    if (mxGetNumberOfElements(a) > 0 && mxGetNumberOfFields(a) > 0)
        (void)allocate([&] { return mxGetFieldByNumber(a, 0, 0); });
    if (mxGetNumberOfDimensions(a) != 2 || mxGetM(a) != 1 || mxGetN(a) != 1)
        refuse("it is not 1x1");
    std::size_t have = static_cast<std::size_t>(mxGetNumberOfFields(a));
    for (std::size_t i = 0; i < count; ++i)
        if (mxGetFieldNumber(a, names[i]) < 0)
            refuse("field " + std::string(names[i]) + " is missing");
    // All expected names were found above, so a differing count means extras. With names M and
    // N_tlc and a record of M, N_tlc and x, have is 3 against 2 and x is named.
    if (have != count) {
        for (std::size_t k = 0; k < have; ++k) {
            const char* n = mxGetFieldNameByNumber(a, static_cast<int>(k));
            bool known = false;
            for (std::size_t i = 0; i < count; ++i) known = known || std::strcmp(n, names[i]) == 0;
            if (!known) refuse("field " + std::string(n) + " is not expected");
        }
        refuse("it has extra fields");
    }
}

// The returned array still belongs to the record, so the caller must not destroy it.
mxArray* getField(const mxArray* a, const char* name) {
    return allocate([&] { return mxGetField(a, 0, name); });
}

mxArray* newRecord(const char* const* names, std::size_t count) {
    return allocate([&] {
        return mxCreateStructMatrix(1, 1, static_cast<int>(count), const_cast<const char**>(names));
    });
}

void setField(mxArray* record, const char* name, mxArray* value) {
    // Until the record holds it, the value is the caller's to free.
    ArrayGuard guard(value);
    allocate([&] { mxSetField(record, 0, name, value); });
    // Only after the store succeeds does the record own the value; releasing earlier would leak it
    // on failure.
    guard.release();
}

}  // namespace wf::mex
