/*
 * Derives a 32-bit seed by hashing the sweep seed, channel name, Es/N0, run number and stream one
 * after another, mixing after each step so that their order matters.
 */
#include "seeds.hpp"

#include <bit>

namespace wfcli {

namespace {

std::uint64_t splitmix64(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

std::uint64_t fnv1a64(std::string_view text) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    // Reading bytes as unsigned keeps values above 127 from being sign-extended into the upper
    // hash bits.
    for (unsigned char c : text) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    return h;
}

}  // namespace

std::uint32_t runSeed(std::uint64_t seed, std::string_view channel, double EsNodB,
                      std::uint64_t run, SeedStream stream) {
    if (EsNodB == 0) EsNodB = 0;  // one pattern for -0 and +0
    std::uint64_t h = splitmix64(seed);
    h = splitmix64(h ^ fnv1a64(channel));
    h = splitmix64(h ^ std::bit_cast<std::uint64_t>(EsNodB));
    h = splitmix64(h ^ run);
    h = splitmix64(h ^ static_cast<std::uint64_t>(stream));
    return static_cast<std::uint32_t>(h >> 32);
}

}  // namespace wfcli
