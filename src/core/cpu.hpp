// Which instruction sets the fast kernels may use: detected once, capped by the environment.
//
// Levels, each including the ones before it:
//   generic  plain C++ (GCC vector types at most): every processor, every architecture
//   ssse3    x86-64 with SSSE3
//   avx2     x86-64 with AVX2 and FMA, both required (processors with AVX2 have FMA but for
//            rare exceptions, which run at ssse3); a kernel that must round like the generic
//            one keeps FMA out of its own target
//   avx512   x86-64 with AVX-512F, besides AVX2 and FMA
// Other architectures have only `generic`.
//
// WF_ISA=generic|ssse3|avx2|avx512 in the environment caps the level for the whole process (a
// test of the generic kernels, a user's comparison). It is read once, at the first kernel call.
// A level the processor lacks gives the best one it has (never an illegal instruction); any other
// value is ignored.
//
// Variants: a kernel `foo` has `fooGeneric` and, on x86 only (inside `#if WF_CPU_X86`), any of
// `fooSsse3`, `fooAvx2`, `fooAvx512`. Its family lists them once, in increasing level with the
// generic one first, in a table `kFooVariants` of cpu::Variant, and calls cpu::select on it.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#define WF_CPU_X86 1
#else
#define WF_CPU_X86 0
#endif

namespace wf::cpu {

enum class Isa : int { generic = 0, ssse3 = 1, avx2 = 2, avx512 = 3 };

inline constexpr std::array<Isa, 4> kLevels = {Isa::generic, Isa::ssse3, Isa::avx2, Isa::avx512};

std::string_view name(Isa isa);
std::optional<Isa> parse(std::string_view text);

// The best level this processor and its operating system run.
Isa detected() noexcept;
// The level the kernels use now: this thread's ScopedIsa if any, else WF_ISA, never above
// detected().
Isa active() noexcept;
// Every level the kernels may use (up to WF_ISA and detected()), generic first: what a test of
// all variants iterates over.
std::vector<Isa> runnable();

// Runs the kernels of this thread at `isa` (capped as WF_ISA is) while it lives; they nest.
class ScopedIsa {
  public:
    explicit ScopedIsa(Isa isa) noexcept;
    ~ScopedIsa();
    ScopedIsa(const ScopedIsa&) = delete;
    ScopedIsa& operator=(const ScopedIsa&) = delete;

  private:
    int previous_;
};

template <class Fn>
struct Variant {
    Isa isa;
    Fn fn;
};

// The variant of the highest level not above `level`; the first entry must be generic.
template <class Fn, std::size_t N>
constexpr Fn select(const Variant<Fn> (&table)[N], Isa level) noexcept {
    static_assert(N > 0);
    Fn fn = table[0].fn;
    for (const auto& v : table)
        if (static_cast<int>(v.isa) <= static_cast<int>(level)) fn = v.fn;
    return fn;
}

template <class Fn, std::size_t N>
Fn select(const Variant<Fn> (&table)[N]) noexcept {
    return select(table, active());
}

}  // namespace wf::cpu
