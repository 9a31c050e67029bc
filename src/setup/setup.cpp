#include "setup/setup.hpp"

#include <array>
#include <cmath>
#include <string_view>

#include "core/error.hpp"
#include "setup/tables.hpp"

namespace wf {

namespace {

// The waveform's parameter table by interleaver mode (index 1..4).
struct ModeParameters {
    std::string_view name;
    double dataFramesPerInter;
    double interLength;
    double inputBitsPerInter;
    double interIncrement;
};
constexpr std::array<ModeParameters, 4> kModes{{
    {"ultrashort", 1, 4352, 3264, 545},
    {"short", 4, 17408, 13056, 2177},
    {"medium", 16, 69632, 52224, 8705},
    {"long", 64, 278528, 208896, 35361},
}};

// genPolinomialVector read as a 2 x 2 matrix column by column: row 1 for K = 7, row 2 for K = 9.
constexpr std::array<double, 4> kGenPolinomialVector{133, 561, 171, 753};
// Puncturing patterns, 6 x 2 column by column: column 1 for K = 7, column 2 for K = 9.
constexpr std::array<double, 12> kPuncturingMasks{1, 1, 1, 0, 0, 1,  //
                                                  1, 1, 1, 0, 1, 0};

constexpr double kSymbolRate = 19200;
constexpr double kCodeRate = 0.75;
constexpr double kRepFactor = 1;
constexpr double kDataLength = 2176;
constexpr double kProbeLength = 272;

// Exact membership in lo, lo+1, ..., hi: NaN, infinities and fractions match none of them.
bool isOneOf(double x, double lo, double hi) {
    return x >= lo && x <= hi && std::floor(x) == x;
}

// 1-based position of the mode name, 0 when none matches exactly (case, length, padding).
int modeIndexOf(const std::string& modointer) {
    for (std::size_t i = 0; i < kModes.size(); ++i)
        if (modointer == kModes[i].name) return static_cast<int>(i) + 1;
    return 0;
}

}  // namespace

Milstd wfSetup(const VarMilstd& v) {
    // Checks in their fixed order; only the first failing one is reported.
    const int index_modointer = modeIndexOf(v.modointer);
    if (index_modointer == 0) erro("ERRO! Modo interleaving inválido (varmilstd.modointer).");
    if (!isOneOf(v.M, 1, 32))
        erro("ERRO! O número de repetições do superquadro deve estar entre 1 e 32 (varmilstd.M).");
    if (!isOneOf(v.N_tlc, 0, 255))
        erro("ERRO! O número de blocos TLC deve estar entre 0 e 255 (varmilstd.N_tlc)");
    if (v.N_fixa != 1 && v.N_fixa != 9)
        erro("ERRO! O tamanho da subseção fixa do superquadro deve ser 1 ou 9 (varmilstd.N_fixa).");
    if (v.N_fixa == 1 && v.M != 1)
        erro(
            "ERRO! Quando o tamanho da subseção fixa (varmilstd.N_fixa) for 1, o número e "
            "repetições do subquadro (varmilstd.M) também deverá ser 1.");
    if (v.codLength != 7 && v.codLength != 9)
        erro("ERRO! Constraint Length do codificador deve ser 7 ou 9 (varmilstd.codLength).");

    const ModeParameters& mode = kModes[index_modointer - 1];
    const std::size_t codeIndex = v.codLength == 9 ? 1 : 0;  // 0-based row/column of the tables
    Modulation modulation = qpskOn8psk();
    RVec interTable = buildInterTable(mode.interLength, mode.interIncrement);
    RVec scrambler = buildScrambler(modulation.bitsToSym, static_cast<std::size_t>(kDataLength));
    CVec preambleFrame = buildPreamble(static_cast<int>(v.N_tlc), static_cast<int>(v.N_fixa),
                                       static_cast<int>(v.M), index_modointer, v.codLength);
    CVec probeFrame = buildProbeFrame();
    CVec probeShiftFrame = buildProbeShiftFrame();

    Milstd r;
    r.symbolRate = kSymbolRate;
    r.bitsToSym = modulation.bitsToSym;
    r.mapper = std::move(modulation.mapper);
    r.demapper = std::move(modulation.demapper);
    r.constellation = std::move(modulation.constellation);
    r.dataFramesPerInter = mode.dataFramesPerInter;
    r.interLength = mode.interLength;
    r.inputBitsPerInter = mode.inputBitsPerInter;
    r.interIncrement = mode.interIncrement;
    r.codeRate = kCodeRate;
    r.codLength = v.codLength;
    r.genPolinomials = {kGenPolinomialVector[codeIndex], kGenPolinomialVector[codeIndex + 2]};
    r.puncturingMask.assign(kPuncturingMasks.begin() + 6 * codeIndex,
                            kPuncturingMasks.begin() + 6 * codeIndex + 6);
    r.repFactor = kRepFactor;
    r.dataLength = kDataLength;
    r.probeLength = kProbeLength;
    r.scrambler = std::move(scrambler);
    r.preambleLength = static_cast<double>(preambleFrame.size());
    r.preambleFrame = std::move(preambleFrame);
    r.probeFrame = std::move(probeFrame);
    r.probeShiftFrame = std::move(probeShiftFrame);
    r.interTable = std::move(interTable);
    return r;
}

}  // namespace wf
