#include <string>

#include "core/error.hpp"
#include "core/numeric.hpp"
#include "setup/layout.hpp"
#include "setup/setup.hpp"
#include "setup/tables.hpp"

namespace wf {

namespace {

// Each digit k is the 8-PSK point k, taken bit for bit from constellation8psk().
// clang-format off
// preambleSpreadFixed: entries 1..256, 32 per line in groups of eight.
constexpr char kPreambleSpreadFixed[] =
    "24006214" "61057341" "26170732" "22324636"
    "63754756" "74026153" "04246452" "54531545"
    "65107101" "05352245" "40641403" "30033734"
    "27444034" "76426203" "53224520" "03503266"
    "14236130" "33242265" "53676566" "52542333"
    "57553704" "70416235" "56264634" "07005215"
    "43457053" "76664560" "20423440" "76620033"
    "05242245" "46663210" "32606240" "64133536";

// preambleSpreadCount: entries 1..256, 32 per line in groups of eight.
constexpr char kPreambleSpreadCount[] =
    "55220256" "71351565" "37040332" "13031626"
    "06412563" "53742673" "02017506" "15032252"
    "52342761" "15215403" "55031405" "03060031"
    "61447705" "70151013" "15071222" "71250332"
    "20451313" "53175271" "31562460" "61003627"
    "32476413" "66030075" "45121503" "10466105"
    "26327424" "01707051" "45720443" "52774514"
    "46330515" "54320304" "74515577" "62435224";

// preambleSpreadMode: entries 1..256, 32 per line in groups of eight.
constexpr char kPreambleSpreadMode[] =
    "23037330" "14465545" "62056653" "55221236"
    "11431051" "03303044" "62561726" "20047235"
    "27165041" "62154350" "34132161" "57047660"
    "47666623" "50703151" "20532456" "67735160"
    "14456067" "24403720" "01407174" "54555332"
    "05131534" "15414422" "43074157" "14725566"
    "16563025" "77443446" "07220021" "00366402"
    "43452637" "75730700" "72622614" "37650654";
// clang-format on

// preambleWalshMapper: column d + 1 is the 4-chip pattern of dibit d (stored column by column).
constexpr int kPreambleWalshMapper[16] = {
    +1, +1, +1, +1,  // d = 0
    +1, -1, +1, -1,  // d = 1
    +1, +1, -1, -1,  // d = 2
    +1, -1, -1, +1,  // d = 3
};

constexpr std::size_t kChips = kWalshChips;
static_assert(sizeof kPreambleSpreadFixed == kChips + 1);
static_assert(sizeof kPreambleSpreadCount == kChips + 1);
static_assert(sizeof kPreambleSpreadMode == kChips + 1);

}  // namespace

CVec spreadingTable(Spread which) {
    const char* digits = which == Spread::Fixed   ? kPreambleSpreadFixed
                         : which == Spread::Count ? kPreambleSpreadCount
                                                  : kPreambleSpreadMode;
    const CVec points = constellation8psk();
    CVec table(kChips);
    for (std::size_t m = 0; m < kChips; ++m) table[m] = points[digits[m] - '0'];
    return table;
}

void appendWalsh(CVec& out, const RVec& dibits, const CVec& table) {
    if (table.size() != kChips)
        raise(ids::kSizeMismatch, "A Walsh symbol needs a spreading table of 256 chips, not " +
                                      std::to_string(table.size()) + ".");
    for (double d : dibits) {
        // The pattern repeats every 4 chips; a chip of -1 negates both parts of the point.
        const int* w = &kPreambleWalshMapper[4 * toIndex(d + 1, 4, "preambleWalshMapper")];
        for (std::size_t m = 0; m < kChips; ++m) out.push_back(w[m % 4] > 0 ? table[m] : -table[m]);
    }
}

}  // namespace wf
