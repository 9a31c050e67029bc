// The one way a block fails: an exception carrying an identifier and a message, and the
// catalogue of every identifier the project raises.
//
// Naming the block. A message of a block's own check starts with the name of the block that
// refuses, as the user called it, whatever the identifier: "wfSoftDemap: milstd.scrambler has
// 2175 values, dataLength is 2176.", "wfSend: the waveform record is inconsistent: ...". These
// name no block and keep the wording they have:
//  - the authors' own "ERRO!" messages (empty identifier), verbatim;
//  - the shared helpers that make the host runtime's checks for many blocks (sizes, indices,
//    reshapes and sums in core/numeric.hpp and core/reshape.hpp, the bit packing and the table
//    builders of setup/, octalToTaps and the encoder that sender and decoder share), worded as
//    the runtime words them;
//  - the gateway's own (argument counts and kinds, out of memory, host call-backs), which the
//    host reports against the call anyway.
#pragma once

#include <stdexcept>
#include <string>

namespace wf {

class Error : public std::runtime_error {
  public:
    Error(std::string id, const std::string& message)
        : std::runtime_error(message), id_(std::move(id)) {}
    const std::string& id() const noexcept { return id_; }
    std::string message() const { return what(); }

  private:
    std::string id_;
};

namespace ids {
// The host runtime's message catalogue, for the checks it makes on every array operation.
inline constexpr const char* kNonInteger = "Coder:MATLAB:NonIntegerInput";
inline constexpr const char* kMaxSize = "Coder:MATLAB:pmaxsize";
inline constexpr const char* kInvalidSizeVector =
    "Coder:toolbox:eml_assert_valid_size_arg_invalidSizeVector";
inline constexpr const char* kReshapeNumel = "Coder:MATLAB:getReshapeDims_notSameNumel";
inline constexpr const char* kReshapeEmptyLimit = "Coder:toolbox:reshape_emptyReshapeLimit";
inline constexpr const char* kInnerDim = "Coder:MATLAB:innerdim";
inline constexpr const char* kDimensionsMustMatch = "Coder:MATLAB:bsxfun_arrayDimensionsMustMatch";
inline constexpr const char* kDynamicExpansion = "Coder:toolbox:bsxfun_dynamicExpansion";
inline constexpr const char* kXorSizeMismatch = "Coder:MATLAB:andOrXor_sizeMismatch";
inline constexpr const char* kFilterNotVectorB = "Coder:toolbox:filter_notVectorInputB";
inline constexpr const char* kLog10Domain = "Coder:toolbox:log10_domainError";
inline constexpr const char* kSqrtDomain = "Coder:toolbox:sqrt_domainError";
inline constexpr const char* kPowerDomain = "Coder:toolbox:power_domainError";
inline constexpr const char* kAutoDimIncompatibility = "Coder:toolbox:autoDimIncompatibility";
inline constexpr const char* kMinMaxEmpty = "Coder:toolbox:eml_min_or_max_varDimZero";
inline constexpr const char* kConvOrientation = "Coder:toolbox:conv_dynamicVectorOrientation";
inline constexpr const char* kDec2binNegative = "MATLAB:dec2bin:MustBeNonNegativeFinite";
// The entry points' argument and result counts.
inline constexpr const char* kWrongNumberOfInputs = "emlcoder:emlmex:WrongNumberOfInputs";
inline constexpr const char* kTooManyOutputs = "emlcoder:emlmex:TooManyOutputArguments";

// The project's own, for checks the host runtime makes without a catalogue entry and for the
// blocks it adds.
inline constexpr const char* kIndexOutOfRange = "wf:indexOutOfRange";
inline constexpr const char* kNegativeSize = "wf:negativeSize";
inline constexpr const char* kSizeMismatch = "wf:sizeMismatch";
inline constexpr const char* kBadRecord = "wf:badRecord";
inline constexpr const char* kBadArgument = "wf:badArgument";
inline constexpr const char* kOutOfMemory = "wf:outOfMemory";
inline constexpr const char* kHostCallback = "wf:hostCallback";
inline constexpr const char* kBadSeed = "wf:badSeed";
inline constexpr const char* kInternal = "wf:internal";
// An input value a block cannot use: a NaN log-likelihood ratio, a noise variance that is not a
// positive finite number.
inline constexpr const char* kBadValue = "wf:badValue";
// wfEqualize: fewer symbols than one period after the preamble and probe 0; a value that is
// not finite.
inline constexpr const char* kStreamTooShort = "wf:streamTooShort";
inline constexpr const char* kNonFiniteInput = "wf:nonFiniteInput";

// wfchain's own: an unknown channel name, an output that cannot be written, a sweep file that
// cannot be read back, a plot that gnuplot did not draw.
inline constexpr const char* kBadChannel = "wfchain:badChannel";
inline constexpr const char* kWriteFailed = "wf:writeFailed";
inline constexpr const char* kBadSweepFile = "wf:badSweepFile";
inline constexpr const char* kPlotFailed = "wf:plotFailed";
// wfchain sweep: a plan that cannot run, merged pieces that do not fit, a run that failed on
// another MPI rank.
inline constexpr const char* kBadSweep = "wfchain:badSweep";
inline constexpr const char* kMergeMismatch = "wfchain:mergeMismatch";
inline constexpr const char* kRemoteRun = "wfchain:remoteRun";
}  // namespace ids

// Raise an error with an identifier (empty for the authors' messages).
[[noreturn]] inline void raise(const std::string& id, const std::string& message) {
    throw Error(id, message);
}

// Raise one of the authors' messages: the text alone, no identifier.
[[noreturn]] inline void erro(const std::string& message) {
    throw Error("", message);
}

}  // namespace wf
