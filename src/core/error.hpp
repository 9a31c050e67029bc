// The one way a block fails: an exception carrying an identifier and a message.
// The authors' own "ERRO!" messages carry an empty identifier.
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

// Identifiers of the host runtime's checks, and the project's own where the host leaves them open.
namespace ids {
inline constexpr const char* kNonInteger = "Coder:MATLAB:NonIntegerInput";
inline constexpr const char* kMaxSize = "Coder:MATLAB:pmaxsize";
inline constexpr const char* kInvalidSizeVector =
    "Coder:toolbox:eml_assert_valid_size_arg_invalidSizeVector";
inline constexpr const char* kReshapeNumel = "Coder:MATLAB:getReshapeDims_notSameNumel";
inline constexpr const char* kReshapeEmptyLimit = "Coder:toolbox:reshape_emptyReshapeLimit";
inline constexpr const char* kInnerDim = "Coder:MATLAB:innerdim";
inline constexpr const char* kDimensionsMustMatch = "Coder:MATLAB:bsxfun_arrayDimensionsMustMatch";
inline constexpr const char* kXorSizeMismatch = "Coder:MATLAB:andOrXor_sizeMismatch";
inline constexpr const char* kLog10Domain = "Coder:toolbox:log10_domainError";
inline constexpr const char* kSqrtDomain = "Coder:toolbox:sqrt_domainError";
inline constexpr const char* kPowerDomain = "Coder:toolbox:power_domainError";
inline constexpr const char* kAutoDimIncompatibility = "Coder:toolbox:autoDimIncompatibility";
inline constexpr const char* kMinMaxEmpty = "Coder:toolbox:eml_min_or_max_varDimZero";
inline constexpr const char* kConvOrientation = "Coder:toolbox:conv_dynamicVectorOrientation";
inline constexpr const char* kDec2binNegative = "MATLAB:dec2bin:MustBeNonNegativeFinite";
// Project identifiers for checks the host runtime makes without a catalogue entry.
inline constexpr const char* kIndexOutOfRange = "wf:indexOutOfRange";
inline constexpr const char* kNegativeSize = "wf:negativeSize";
inline constexpr const char* kSizeMismatch = "wf:sizeMismatch";
inline constexpr const char* kBadRecord = "wf:badRecord";
inline constexpr const char* kBadArgument = "wf:badArgument";
inline constexpr const char* kOutOfMemory = "wf:outOfMemory";
inline constexpr const char* kHostCallback = "wf:hostCallback";
inline constexpr const char* kBadSeed = "wf:badSeed";
inline constexpr const char* kInternal = "wf:internal";
}  // namespace ids

// Raise an error with an identifier (empty for the authors' messages).
[[noreturn]] inline void raise(const std::string& id, const std::string& message) {
    throw Error(id, message);
}

// Raise one of the authors' messages: the text alone, no identifier.
[[noreturn]] inline void erro(const std::string& message) { throw Error("", message); }

}  // namespace wf
