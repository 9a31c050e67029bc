/*
 * Chooses the instruction-set level for the program's kernels. The processor is probed once,
 * WF_ISA can lower that result process-wide, and a ScopedIsa overrides it on its own thread. Both
 * process-wide values are cached at first use, so later changes to WF_ISA have no effect.
 */
#include "core/cpu.hpp"

#include <cstdlib>

namespace wf::cpu {

namespace {

Isa detect() noexcept {
#if WF_CPU_X86
    // libgcc's checks include the operating system's support of the wider registers (XGETBV).
    __builtin_cpu_init();
    // The avx2 level promises FMA too; AVX2 alone drops to ssse3 or generic.
    const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    if (avx2 && __builtin_cpu_supports("avx512f")) return Isa::avx512;
    if (avx2) return Isa::avx2;
    if (__builtin_cpu_supports("ssse3")) return Isa::ssse3;
#endif
    return Isa::generic;
}

Isa lower(Isa a, Isa b) noexcept {
    // Relies on Isa's values rising with capability.
    return static_cast<int>(a) < static_cast<int>(b) ? a : b;
}

// The process-wide level: WF_ISA capped at what the processor runs.
Isa processLevel() noexcept {
    static const Isa level = [] {
        const Isa best = detected();
        const char* env = std::getenv("WF_ISA");
        if (env == nullptr) return best;
        const std::optional<Isa> wanted = parse(env);
        // An unknown name is ignored; avx512 requested on an avx2 processor yields avx2.
        return wanted ? lower(*wanted, best) : best;
    }();
    return level;
}

// -1: no ScopedIsa on this thread.
thread_local int scoped = -1;

}  // namespace

std::string_view name(Isa isa) {
    switch (isa) {
        case Isa::ssse3:
            return "ssse3";
        case Isa::avx2:
            return "avx2";
        case Isa::avx512:
            return "avx512";
        default:
            return "generic";
    }
}

std::optional<Isa> parse(std::string_view text) {
    for (Isa isa : kLevels)
        if (name(isa) == text) return isa;
    return std::nullopt;
}

Isa detected() noexcept {
    static const Isa best = detect();
    return best;
}

Isa active() noexcept {
    return scoped >= 0 ? static_cast<Isa>(scoped) : processLevel();
}

std::vector<Isa> runnable() {
    std::vector<Isa> out;
    for (Isa isa : kLevels)
        if (static_cast<int>(isa) <= static_cast<int>(processLevel())) out.push_back(isa);
    return out;
}

ScopedIsa::ScopedIsa(Isa isa) noexcept : previous_(scoped) {
    // Capped by processLevel(), not active(), so a nested scope can raise the level again.
    scoped = static_cast<int>(lower(isa, processLevel()));
}

ScopedIsa::~ScopedIsa() {
    // Scopes must end in reverse order, on the thread that opened them.
    scoped = previous_;
}

}  // namespace wf::cpu
