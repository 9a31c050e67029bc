// The field tables of every record the plug-ins exchange, in the host's field order.
#pragma once

#include "binding/fields.hpp"
#include "channel/channel.hpp"
#include "decoder/decoder.hpp"
#include "equalizer/equalizer.hpp"
#include "receiver/receiver.hpp"
#include "sender/sender.hpp"
#include "setup/records.hpp"
#include "shaping/shaping.hpp"
#include "sync/sync.hpp"

namespace wf::mex {

inline constexpr Field<VarMilstd> kVarMilstdFields[] = {
    field<VarMilstd, CharRow<20>, &VarMilstd::modointer>("modointer"),
    field<VarMilstd, RealScalar, &VarMilstd::M>("M"),
    field<VarMilstd, RealScalar, &VarMilstd::N_tlc>("N_tlc"),
    field<VarMilstd, RealScalar, &VarMilstd::N_fixa>("N_fixa"),
    field<VarMilstd, RealScalar, &VarMilstd::codLength>("codLength"),
    field<VarMilstd, RealScalar, &VarMilstd::nFrames>("nFrames"),
    field<VarMilstd, RealScalar, &VarMilstd::seed>("seed"),
};

// The reader check of the waveform record; wfSetup writes the same table. The mode fields are
// 1 x 1 (rows or columns alike), so one scalar kind serves both.
inline constexpr Field<Milstd> kMilstdFields[] = {
    field<Milstd, RealScalar, &Milstd::symbolRate>("symbolRate"),
    field<Milstd, RealScalar, &Milstd::bitsToSym>("bitsToSym"),
    field<Milstd, RealColumn<256>, &Milstd::mapper>("mapper"),
    field<Milstd, RealColumn<256>, &Milstd::demapper>("demapper"),
    field<Milstd, ComplexColumn<256>, &Milstd::constellation>("constellation"),
    field<Milstd, RealScalar, &Milstd::dataFramesPerInter>("dataFramesPerInter"),
    field<Milstd, RealScalar, &Milstd::interLength>("interLength"),
    field<Milstd, RealScalar, &Milstd::inputBitsPerInter>("inputBitsPerInter"),
    field<Milstd, RealScalar, &Milstd::interIncrement>("interIncrement"),
    field<Milstd, RealScalar, &Milstd::codeRate>("codeRate"),
    field<Milstd, RealScalar, &Milstd::codLength>("codLength"),
    field<Milstd, RealRow<2>, &Milstd::genPolinomials>("genPolinomials"),
    field<Milstd, RealColumn<16>, &Milstd::puncturingMask>("puncturingMask"),
    field<Milstd, RealScalar, &Milstd::repFactor>("repFactor"),
    field<Milstd, RealScalar, &Milstd::dataLength>("dataLength"),
    field<Milstd, RealScalar, &Milstd::probeLength>("probeLength"),
    field<Milstd, RealColumn<>, &Milstd::scrambler>("scrambler"),
    field<Milstd, ComplexColumn<>, &Milstd::preambleFrame>("preambleFrame"),
    field<Milstd, RealScalar, &Milstd::preambleLength>("preambleLength"),
    field<Milstd, ComplexColumn<>, &Milstd::probeFrame>("probeFrame"),
    field<Milstd, ComplexColumn<>, &Milstd::probeShiftFrame>("probeShiftFrame"),
    field<Milstd, RealColumn<>, &Milstd::interTable>("interTable"),
};

inline constexpr Field<VarShapping> kVarShappingFields[] = {
    field<VarShapping, RealScalar, &VarShapping::rolloffFactor>("rolloffFactor"),
    field<VarShapping, RealScalar, &VarShapping::pulseDelay>("pulseDelay"),
    field<VarShapping, RealScalar, &VarShapping::oversamplingFactor>("oversamplingFactor"),
};

inline constexpr Field<VarWatterson> kVarWattersonFields[] = {
    field<VarWatterson, CharRow<50>, &VarWatterson::model>("model"),
    field<VarWatterson, RealScalar, &VarWatterson::EsNodB>("EsNodB"),
    field<VarWatterson, RealScalar, &VarWatterson::seed>("seed"),
};

inline constexpr Field<SenderResult> kSenderResultFields[] = {
    outField<SenderResult, RealColumn<>, &SenderResult::BitInCodIn>("BitInCodIn"),
    outField<SenderResult, RealColumn<>, &SenderResult::CodOutInterIn>("CodOutInterIn"),
    outField<SenderResult, RealColumn<>, &SenderResult::InterOutMapIn>("InterOutMapIn"),
    outField<SenderResult, RealColumn<>, &SenderResult::MapOutScrambIn>("MapOutScrambIn"),
    outField<SenderResult, RealColumn<>, &SenderResult::ScrambOutMultiplexIn>(
        "ScrambOutMultiplexIn"),
    outField<SenderResult, ComplexColumn<>, &SenderResult::ComplexPSKSymbols>("ComplexPSKSymbols"),
    outField<SenderResult, ComplexColumn<>, &SenderResult::ModConstellation>("ModConstellation"),
    outField<SenderResult, RealColumn<>, &SenderResult::ProbeInfo>("ProbeInfo"),
    outField<SenderResult, ComplexColumn<>, &SenderResult::MultiplexOut>("MultiplexOut"),
};

inline constexpr Field<PulseShapeResult> kPulseShapeResultFields[] = {
    outField<PulseShapeResult, RealRow<>, &PulseShapeResult::filter>("filter"),
    outField<PulseShapeResult, ComplexColumn<>, &PulseShapeResult::out>("out"),
};

inline constexpr Field<MatchedResult> kMatchedResultFields[] = {
    outField<MatchedResult, RealRow<>, &MatchedResult::filter>("filter"),
    outField<MatchedResult, RealScalar, &MatchedResult::filterDelay>("filterDelay"),
    outField<MatchedResult, ComplexColumn<>, &MatchedResult::out>("out"),
};

inline constexpr Field<FadingResult> kFadingResultFields[] = {
    outField<FadingResult, ComplexMatrix, &FadingResult::raios>("raios"),
    outField<FadingResult, RealScalar, &FadingResult::RER>("RER"),
    outField<FadingResult, RealScalar, &FadingResult::ED>("ED"),
    outField<FadingResult, ComplexColumn<>, &FadingResult::WattersonOutAwgnIn>(
        "WattersonOutAwgnIn"),
    outField<FadingResult, ComplexColumn<>, &FadingResult::noise>("noise"),
    outField<FadingResult, ComplexColumn<>, &FadingResult::AwgnOut>("AwgnOut"),
};

inline constexpr Field<SymbolTimingResult> kSymbolTimingResultFields[] = {
    outField<SymbolTimingResult, ComplexColumn<>, &SymbolTimingResult::out>("out"),
};

inline constexpr Field<UnpackResult> kUnpackResultFields[] = {
    outField<UnpackResult, ComplexColumn<>, &UnpackResult::out>("out"),
};

inline constexpr Field<DemapResult> kDemapResultFields[] = {
    outField<DemapResult, RealColumn<>, &DemapResult::DemodOutDemapIn>("DemodOutDemapIn"),
    outField<DemapResult, RealColumn<>, &DemapResult::DemapOut>("DemapOut"),
};

inline constexpr Field<ReorderResult> kReorderResultFields[] = {
    outField<ReorderResult, RealColumn<>, &ReorderResult::out>("out"),
};

inline constexpr Field<EqualizeResult> kEqualizeResultFields[] = {
    outField<EqualizeResult, ComplexColumn<>, &EqualizeResult::out>("out"),
    outField<EqualizeResult, ComplexMatrix, &EqualizeResult::channelEstimate>("channelEstimate"),
    outField<EqualizeResult, RealColumn<>, &EqualizeResult::noiseVariance>("noiseVariance"),
};

inline constexpr Field<SoftDemapResult> kSoftDemapResultFields[] = {
    outField<SoftDemapResult, RealColumn<>, &SoftDemapResult::out>("out"),
};

inline constexpr Field<DecodeResult> kDecodeResultFields[] = {
    outField<DecodeResult, RealColumn<>, &DecodeResult::out>("out"),
};

}  // namespace wf::mex
