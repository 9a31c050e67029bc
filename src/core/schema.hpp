// Record schemas: each field of a record as its host name, the member that holds it, the kind
// of array it is exchanged as and, for arrays, the largest length accepted. Host-independent:
// the binding turns a schema into its read/write table, the fuzz harness tampers field by field
// and the reports list fields by iterating over the same schema.
#pragma once

#include <cstddef>
#include <limits>
#include <tuple>
#include <type_traits>

namespace wf::schema {

enum class Kind {
    realScalar,     // 1 x 1 real double
    realColumn,     // n x 1 real doubles
    realRow,        // 1 x n real doubles
    complexColumn,  // n x 1 complex doubles (a real column is accepted on reading)
    complexMatrix,  // rows x cols complex doubles (results only)
    charRow,        // 1 x n characters
};

// The bound of an array field that takes any length.
inline constexpr std::size_t kAnyLength = std::numeric_limits<std::size_t>::max();

// One field: Member is a pointer to the member of Rec that holds it.
template <class Rec, auto Member, Kind K, std::size_t Bound = kAnyLength>
struct Field {
    using Record = Rec;
    static constexpr auto member = Member;
    static constexpr Kind kind = K;
    static constexpr std::size_t bound = Bound;  // kAnyLength for scalars too
    const char* name;
};

// A record's schema: its fields in the host's order.
template <class... F>
constexpr std::tuple<F...> record(F... fields) {
    return {fields...};
}

template <class Schema>
inline constexpr std::size_t fieldCount = std::tuple_size_v<Schema>;

// Calls fn(field) for every field of the schema, in order.
template <class Schema, class Fn>
constexpr void forEachField(const Schema& schema, Fn&& fn) {
    std::apply([&](const auto&... field) { (fn(field), ...); }, schema);
}

// Calls fn(field) for the field at position `index` (0-based); returns false when there is none.
template <class Schema, class Fn>
constexpr bool atField(const Schema& schema, std::size_t index, Fn&& fn) {
    std::size_t i = 0;
    bool found = false;
    forEachField(schema, [&](const auto& field) {
        if (i++ == index) {
            found = true;
            fn(field);
        }
    });
    return found;
}

// Calls fn(field, value) for every field of the schema, value being the record's member.
template <class Rec, class Schema, class Fn>
constexpr void forEachValue(const Rec& record, const Schema& schema, Fn&& fn) {
    forEachField(schema, [&](const auto& field) {
        fn(field, record.*std::remove_cvref_t<decltype(field)>::member);
    });
}

// The fields a summary of a record shows whole: the real scalars and the real tables of at most
// kShortTable entries (for the waveform record: the sizes, rates and the code's two tables).
// isShort<F> serves `if constexpr` on a field's type, isShortField(f) a plain test.
inline constexpr std::size_t kShortTable = 16;
template <class F>
inline constexpr bool isShort = F::kind == Kind::realScalar ||
                                ((F::kind == Kind::realColumn || F::kind == Kind::realRow) &&
                                 F::bound <= kShortTable);
template <class F>
constexpr bool isShortField(const F&) {
    return isShort<F>;
}

}  // namespace wf::schema
