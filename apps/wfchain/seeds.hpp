// Seeds of a sweep run from the identity of its point, never from positions in a list.
#pragma once

#include <cstdint>
#include <string_view>

namespace wfcli {

// Stream 0 seeds the sender, stream 1 the channel.
enum class SeedStream : unsigned { sender = 0, channel = 1 };

// The seed of run r of point (channel, EsNodB) under the sweep seed:
//   h = mix(seed); h = mix(h ^ fnv1a64(channel)); h = mix(h ^ bits(EsNodB));
//   h = mix(h ^ r); h = mix(h ^ stream); seed = h >> 32
// with mix the splitmix64 finaliser, fnv1a64 the 64-bit FNV-1a hash of the name's bytes and
// bits() the IEEE-754 pattern of the value (-0 taken as +0). In 0 .. 2^32 - 1.
std::uint32_t runSeed(std::uint64_t seed, std::string_view channel, double EsNodB,
                      std::uint64_t run, SeedStream stream);

// The name of the rule above, written into sweep files so that pieces made under another
// rule are never merged.
inline constexpr const char* kSeedRule =
    "splitmix64(seed, fnv1a64(channel), EsNodB bits, run, stream) v1";

}  // namespace wfcli
