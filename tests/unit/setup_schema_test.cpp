// The record schemas: every field names its own member, once, under a name of its own.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "setup/schema.hpp"

namespace {

// Changes the member of field f so that it differs from any value the record held.
template <class Rec, class F>
void mark(Rec& r, const F&) {
    // The field's type carries a pointer to member, so the member is reached without its name, and
    // the reference means the change lands in the caller's record.
    auto& v = r.*F::member;
    using T = std::remove_cvref_t<decltype(v)>;
    // Numbers are shifted, strings get one more character, and any other member must offer resize:
    // one more element makes it unequal whatever the new element holds.
    if constexpr (std::is_same_v<T, double>)
        v = v + 12345.5;
    else if constexpr (std::is_same_v<T, std::string>)
        v += "#";
    else
        v.resize(v.size() + 1);
}

// Rec cannot be deduced from the schema, so callers name it explicitly.
template <class Rec, class Schema>
void expectOneMemberPerField(const Schema& schema, std::size_t expected) {
    constexpr std::size_t n = wf::schema::fieldCount<Schema>;
    EXPECT_EQ(n, expected);
    std::set<std::string> names;
    wf::schema::forEachField(schema, [&](const auto& f) { names.insert(f.name); });
    // The set drops duplicates, so it is smaller than the field count if two fields share a name.
    EXPECT_EQ(names.size(), n) << "a name is used twice";
    const Rec base{};
    for (std::size_t i = 0; i < n; ++i) {
        // A fresh copy for each field, so that marks from earlier rounds are not counted.
        Rec r = base;
        const char* name = "";
        wf::schema::atField(schema, i, [&](const auto& f) {
            mark(r, f);
            name = f.name;
        });
        // Counts the fields that read back a changed value after one was marked. If two fields
        // pointed at the same member, marking either would change both and give 2.
        std::size_t changed = 0;
        wf::schema::forEachField(schema, [&](const auto& f) {
            changed += !(r.*std::remove_cvref_t<decltype(f)>::member ==
                         base.*std::remove_cvref_t<decltype(f)>::member);
        });
        EXPECT_EQ(changed, 1u) << name;
    }
}

// The numbers are the schemas' field counts and must follow when a field is added or removed.
TEST(Schema, EveryFieldNamesItsOwnMember) {
    expectOneMemberPerField<wf::VarMilstd>(wf::schema::kVarMilstd, 7);
    expectOneMemberPerField<wf::Milstd>(wf::schema::kMilstd, 22);
    expectOneMemberPerField<wf::VarShapping>(wf::schema::kVarShapping, 3);
    expectOneMemberPerField<wf::VarWatterson>(wf::schema::kVarWatterson, 3);
    expectOneMemberPerField<wf::SenderResult>(wf::schema::kSenderResult, 9);
    expectOneMemberPerField<wf::DemapResult>(wf::schema::kDemapResult, 2);
}

// What a summary of the waveform record shows whole, in the record's order.
TEST(Schema, ShortFieldsOfTheWaveformRecord) {
    std::vector<std::string> names;
    wf::schema::forEachField(wf::schema::kMilstd, [&](const auto& f) {
        if (wf::schema::isShortField(f)) names.push_back(f.name);
    });
    // 14 of the 22 fields. The ones left out are mapper, demapper, constellation and the long
    // sequences and frames; a change of order in the schema fails this comparison too.
    EXPECT_EQ(names,
              (std::vector<std::string>{
                  "symbolRate", "bitsToSym", "dataFramesPerInter", "interLength",
                  "inputBitsPerInter", "interIncrement", "codeRate", "codLength", "genPolinomials",
                  "puncturingMask", "repFactor", "dataLength", "probeLength", "preambleLength"}));
}

}  // namespace
