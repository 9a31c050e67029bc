// Record field tables: each record's fields (name, kind, member) written once, in the host's
// order, and read by both the reader and the writer.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <string>

#include "binding/kinds.hpp"

namespace wf::mex {

template <class Rec>
struct Field {
    const char* name;
    void (*read)(const mxArray*, Rec&, const std::string& what);
    void (*check)(const mxArray*, const std::string& what);  // refuses as read does, stores nothing
    mxArray* (*write)(Rec&);  // may take the member's storage (the record is consumed)
};

// One field of kind K stored in member M of the record.
template <class Rec, class K, auto M>
constexpr Field<Rec> field(const char* name) {
    return {name,
            [](const mxArray* a, Rec& r, const std::string& what) { r.*M = K::read(a, what); },
            [](const mxArray* a, const std::string& what) { K::check(a, what); },
            [](Rec& r) -> mxArray* { return K::write(r.*M); }};
}

// A field that is only written (results).
template <class Rec, class K, auto M>
constexpr Field<Rec> outField(const char* name) {
    return {name, nullptr, nullptr, [](Rec& r) -> mxArray* { return K::write(r.*M); }};
}

// Checks that `a` is a 1 x 1 record holding exactly `names` (in any order); refuses otherwise.
void checkRecord(const mxArray* a, const std::string& what, const char* const* names,
                 std::size_t count);
mxArray* getField(const mxArray* a, const char* name);
mxArray* newRecord(const char* const* names, std::size_t count);
void setField(mxArray* record, const char* name, mxArray* value);

// Reads every field of the record, except that the field named `unread` (if any) is only
// checked, not copied, for a block that never looks at it: the record is refused exactly as
// when it is read whole, and that member is left empty.
template <class Rec, std::size_t N>
Rec readRecord(const mxArray* a, const std::string& what, const std::array<Field<Rec>, N>& fields,
               const char* unread = nullptr) {
    const char* names[N];
    for (std::size_t i = 0; i < N; ++i) names[i] = fields[i].name;
    checkRecord(a, what, names, N);
    Rec r{};
    for (const auto& f : fields) {
        if (unread != nullptr && std::strcmp(f.name, unread) == 0)
            f.check(getField(a, f.name), what + "." + f.name);
        else
            f.read(getField(a, f.name), r, what + "." + f.name);
    }
    return r;
}

// A new 1 x 1 record with the fields of the table, each empty until set (setField).
template <class Rec, std::size_t N>
mxArray* newRecordOf(const std::array<Field<Rec>, N>& fields) {
    const char* names[N];
    for (std::size_t i = 0; i < N; ++i) names[i] = fields[i].name;
    return newRecord(names, N);
}

// Builds the host's record of r, taking r's storage where the host can own it: r is consumed.
template <class Rec, std::size_t N>
mxArray* writeRecord(Rec& r, const std::array<Field<Rec>, N>& fields) {
    ArrayGuard record(newRecordOf(fields));
    for (const auto& f : fields) setField(record.get(), f.name, f.write(r));
    return record.release();
}

}  // namespace wf::mex
