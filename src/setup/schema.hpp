// The schema of every record the blocks exchange with their callers, fields in the host's order.
// One source for the binding's read/write tables, the fuzz harness's tampering and the reports.
#pragma once

#include "channel/channel.hpp"
#include "core/schema.hpp"
#include "decoder/decoder.hpp"
#include "equalizer/equalizer.hpp"
#include "receiver/receiver.hpp"
#include "sender/sender.hpp"
#include "setup/records.hpp"
#include "shaping/shaping.hpp"
#include "sync/sync.hpp"

namespace wf::schema {

// Builds one table entry. The record type, the member pointer M, the kind K and the figure B are
// template arguments, so they are part of the entry's type and fixed at compile time; only the
// name is an ordinary argument. B is not an exact length: wfSetup fills mapper with 4 values where
// its entry gives 256, and puncturingMask with 6 where its entry gives 16. An entry without B
// takes kAnyLength.
template <class Rec, auto M, Kind K, std::size_t B = kAnyLength>
constexpr Field<Rec, M, K, B> field(const char* name) {
    // Only the name has to be passed on, since the return type already carries the rest. The names
    // in this header are string literals, which live as long as the program.
    return {name};
}

// Settings of wfSetup.
inline constexpr auto kVarMilstd =
    record(field<VarMilstd, &VarMilstd::modointer, Kind::charRow, 20>("modointer"),
           field<VarMilstd, &VarMilstd::M, Kind::realScalar>("M"),
           field<VarMilstd, &VarMilstd::N_tlc, Kind::realScalar>("N_tlc"),
           field<VarMilstd, &VarMilstd::N_fixa, Kind::realScalar>("N_fixa"),
           field<VarMilstd, &VarMilstd::codLength, Kind::realScalar>("codLength"),
           field<VarMilstd, &VarMilstd::nFrames, Kind::realScalar>("nFrames"),
           field<VarMilstd, &VarMilstd::seed, Kind::realScalar>("seed"));

// The waveform record, written by wfSetup and read by every block that takes milstd. The mode
// fields are 1 x 1 (rows or columns alike), so one scalar kind serves both.
inline constexpr auto kMilstd =
    record(field<Milstd, &Milstd::symbolRate, Kind::realScalar>("symbolRate"),
           field<Milstd, &Milstd::bitsToSym, Kind::realScalar>("bitsToSym"),
           field<Milstd, &Milstd::mapper, Kind::realColumn, 256>("mapper"),
           field<Milstd, &Milstd::demapper, Kind::realColumn, 256>("demapper"),
           field<Milstd, &Milstd::constellation, Kind::complexColumn, 256>("constellation"),
           field<Milstd, &Milstd::dataFramesPerInter, Kind::realScalar>("dataFramesPerInter"),
           field<Milstd, &Milstd::interLength, Kind::realScalar>("interLength"),
           field<Milstd, &Milstd::inputBitsPerInter, Kind::realScalar>("inputBitsPerInter"),
           field<Milstd, &Milstd::interIncrement, Kind::realScalar>("interIncrement"),
           field<Milstd, &Milstd::codeRate, Kind::realScalar>("codeRate"),
           field<Milstd, &Milstd::codLength, Kind::realScalar>("codLength"),
           field<Milstd, &Milstd::genPolinomials, Kind::realRow, 2>("genPolinomials"),
           field<Milstd, &Milstd::puncturingMask, Kind::realColumn, 16>("puncturingMask"),
           field<Milstd, &Milstd::repFactor, Kind::realScalar>("repFactor"),
           field<Milstd, &Milstd::dataLength, Kind::realScalar>("dataLength"),
           field<Milstd, &Milstd::probeLength, Kind::realScalar>("probeLength"),
           field<Milstd, &Milstd::scrambler, Kind::realColumn>("scrambler"),
           field<Milstd, &Milstd::preambleFrame, Kind::complexColumn>("preambleFrame"),
           field<Milstd, &Milstd::preambleLength, Kind::realScalar>("preambleLength"),
           field<Milstd, &Milstd::probeFrame, Kind::complexColumn>("probeFrame"),
           field<Milstd, &Milstd::probeShiftFrame, Kind::complexColumn>("probeShiftFrame"),
           field<Milstd, &Milstd::interTable, Kind::realColumn>("interTable"));

// The member pointer and the quoted name are separate: renaming the member without changing its
// pointer here stops compilation, but nothing in the entry compares the string with the member, so
// the two must be kept in step by hand.
inline constexpr auto kVarShapping = record(
    field<VarShapping, &VarShapping::rolloffFactor, Kind::realScalar>("rolloffFactor"),
    field<VarShapping, &VarShapping::pulseDelay, Kind::realScalar>("pulseDelay"),
    field<VarShapping, &VarShapping::oversamplingFactor, Kind::realScalar>("oversamplingFactor"));

// The model name is the one text field and has its own figure of 50, against 20 for modointer; the
// two numeric settings are plain scalars.
inline constexpr auto kVarWatterson =
    record(field<VarWatterson, &VarWatterson::model, Kind::charRow, 50>("model"),
           field<VarWatterson, &VarWatterson::EsNodB, Kind::realScalar>("EsNodB"),
           field<VarWatterson, &VarWatterson::seed, Kind::realScalar>("seed"));

// Results, one per block.
inline constexpr auto kSenderResult = record(
    field<SenderResult, &SenderResult::BitInCodIn, Kind::realColumn>("BitInCodIn"),
    field<SenderResult, &SenderResult::CodOutInterIn, Kind::realColumn>("CodOutInterIn"),
    field<SenderResult, &SenderResult::InterOutMapIn, Kind::realColumn>("InterOutMapIn"),
    field<SenderResult, &SenderResult::MapOutScrambIn, Kind::realColumn>("MapOutScrambIn"),
    field<SenderResult, &SenderResult::ScrambOutMultiplexIn, Kind::realColumn>(
        "ScrambOutMultiplexIn"),
    field<SenderResult, &SenderResult::ComplexPSKSymbols, Kind::complexColumn>("ComplexPSKSymbols"),
    field<SenderResult, &SenderResult::ModConstellation, Kind::complexColumn>("ModConstellation"),
    field<SenderResult, &SenderResult::ProbeInfo, Kind::realColumn>("ProbeInfo"),
    field<SenderResult, &SenderResult::MultiplexOut, Kind::complexColumn>("MultiplexOut"));

// Orientation is stated by the kind, not by the vector type: in Milstd, genPolinomials is a row
// and mapper a column, yet both are RVec. Here too the filter is declared a row and the signal a
// column, so a changed kind changes the declared shape.
inline constexpr auto kPulseShapeResult =
    record(field<PulseShapeResult, &PulseShapeResult::filter, Kind::realRow>("filter"),
           field<PulseShapeResult, &PulseShapeResult::out, Kind::complexColumn>("out"));

// Has the filter and out entries of kPulseShapeResult with the same kinds, and places the scalar
// filterDelay between them. The record type in each entry keeps the equal names of the two tables
// apart.
inline constexpr auto kMatchedResult =
    record(field<MatchedResult, &MatchedResult::filter, Kind::realRow>("filter"),
           field<MatchedResult, &MatchedResult::filterDelay, Kind::realScalar>("filterDelay"),
           field<MatchedResult, &MatchedResult::out, Kind::complexColumn>("out"));

// Mixes three shapes: a complex matrix, two real scalars and three complex columns. Each entry
// describes its own member alone, so no relation between the lengths of the columns is expressed
// here.
inline constexpr auto kFadingResult =
    record(field<FadingResult, &FadingResult::raios, Kind::complexMatrix>("raios"),
           field<FadingResult, &FadingResult::RER, Kind::realScalar>("RER"),
           field<FadingResult, &FadingResult::ED, Kind::realScalar>("ED"),
           field<FadingResult, &FadingResult::WattersonOutAwgnIn, Kind::complexColumn>(
               "WattersonOutAwgnIn"),
           field<FadingResult, &FadingResult::noise, Kind::complexColumn>("noise"),
           field<FadingResult, &FadingResult::AwgnOut, Kind::complexColumn>("AwgnOut"));

// A table of one entry still goes through record, so single-output blocks are described in the
// same form as the larger ones.
inline constexpr auto kSymbolTimingResult =
    record(field<SymbolTimingResult, &SymbolTimingResult::out, Kind::complexColumn>("out"));

// Same name and kind as the entry of kSymbolTimingResult, but a different type, because the record
// and the member pointer are template arguments.
inline constexpr auto kUnpackResult =
    record(field<UnpackResult, &UnpackResult::out, Kind::complexColumn>("out"));

// Both columns are declared real, unlike the complex output of kUnpackResult, and neither sets a
// length figure.
inline constexpr auto kDemapResult =
    record(field<DemapResult, &DemapResult::DemodOutDemapIn, Kind::realColumn>("DemodOutDemapIn"),
           field<DemapResult, &DemapResult::DemapOut, Kind::realColumn>("DemapOut"));

// The values are declared as a real column, the same kind as DemapOut above.
inline constexpr auto kReorderResult =
    record(field<ReorderResult, &ReorderResult::out, Kind::realColumn>("out"));

// The one table here that combines a complex column, a complex matrix and a real column. The
// matrix kind is needed for channelEstimate because a column kind would declare a single dimension
// of data; noiseVariance is declared real, so it has no imaginary part to exchange.
inline constexpr auto kEqualizeResult = record(
    field<EqualizeResult, &EqualizeResult::out, Kind::complexColumn>("out"),
    field<EqualizeResult, &EqualizeResult::channelEstimate, Kind::complexMatrix>("channelEstimate"),
    field<EqualizeResult, &EqualizeResult::noiseVariance, Kind::realColumn>("noiseVariance"));

// Declared real although the equalizer's out is complex; the shared name out says nothing about
// the kind, which has to be read from each entry.
inline constexpr auto kSoftDemapResult =
    record(field<SoftDemapResult, &SoftDemapResult::out, Kind::realColumn>("out"));

// As in the other tables, a member added to the struct does not appear here by itself: it needs
// its own entry, placed where the host's field order puts it.
inline constexpr auto kDecodeResult =
    record(field<DecodeResult, &DecodeResult::out, Kind::realColumn>("out"));

}  // namespace wf::schema
