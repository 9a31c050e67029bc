// The read/write tables of every record the plug-ins exchange, made from the records' schemas
// (setup/schema.hpp): each field's kind and bound picks the argument kind that reads and writes
// it, in the schema's order.
#pragma once

#include <array>
#include <tuple>

#include "binding/fields.hpp"
#include "setup/schema.hpp"

namespace wf::mex {

template <schema::Kind K, std::size_t B>
struct KindOf;
template <std::size_t B>
struct KindOf<schema::Kind::realScalar, B> {
    using type = RealScalar;
};
template <std::size_t B>
struct KindOf<schema::Kind::realColumn, B> {
    using type = RealColumn<B>;
};
template <std::size_t B>
struct KindOf<schema::Kind::realRow, B> {
    using type = RealRow<B>;
};
template <std::size_t B>
struct KindOf<schema::Kind::complexColumn, B> {
    using type = ComplexColumn<B>;
};
template <std::size_t B>
struct KindOf<schema::Kind::complexMatrix, B> {
    using type = ComplexMatrix;
};
template <std::size_t B>
struct KindOf<schema::Kind::charRow, B> {
    using type = CharRow<B>;
};
static_assert(schema::kAnyLength == kAnyLength);

template <class F>
using KindOfField = typename KindOf<F::kind, F::bound>::type;

// The table of a record that is read and written (settings, the waveform record).
template <class... F>
constexpr auto readWriteTable(const std::tuple<F...>& s) {
    return std::apply(
        [](const auto&... f) {
            return std::array{field<typename F::Record, KindOfField<F>, F::member>(f.name)...};
        },
        s);
}

// The table of a result: written only.
template <class... F>
constexpr auto resultTable(const std::tuple<F...>& s) {
    return std::apply(
        [](const auto&... f) {
            return std::array{outField<typename F::Record, KindOfField<F>, F::member>(f.name)...};
        },
        s);
}

inline constexpr auto kVarMilstdFields = readWriteTable(schema::kVarMilstd);
inline constexpr auto kMilstdFields = readWriteTable(schema::kMilstd);
// milstd's interleaver table (2.2 MB at "long"): read by the blocks that interleave (wfSend) and
// de-interleave (wfReorder); every other block that takes milstd has it checked, not copied.
inline constexpr const char* kInterTable = "interTable";

inline constexpr auto kVarShappingFields = readWriteTable(schema::kVarShapping);
inline constexpr auto kVarWattersonFields = readWriteTable(schema::kVarWatterson);

inline constexpr auto kSenderResultFields = resultTable(schema::kSenderResult);
inline constexpr auto kPulseShapeResultFields = resultTable(schema::kPulseShapeResult);
inline constexpr auto kMatchedResultFields = resultTable(schema::kMatchedResult);
inline constexpr auto kFadingResultFields = resultTable(schema::kFadingResult);
inline constexpr auto kSymbolTimingResultFields = resultTable(schema::kSymbolTimingResult);
inline constexpr auto kUnpackResultFields = resultTable(schema::kUnpackResult);
inline constexpr auto kDemapResultFields = resultTable(schema::kDemapResult);
inline constexpr auto kReorderResultFields = resultTable(schema::kReorderResult);
inline constexpr auto kEqualizeResultFields = resultTable(schema::kEqualizeResult);
inline constexpr auto kSoftDemapResultFields = resultTable(schema::kSoftDemapResult);
inline constexpr auto kDecodeResultFields = resultTable(schema::kDecodeResult);

}  // namespace wf::mex
