/*
 * Adds one channel tap's matched-filter contribution to running sums at consecutive positions: tap
 * power, its square, and conj(h) times r. One shared loop is compiled into a generic and an AVX2
 * wrapper, and the public entry point picks between them on each call.
 */
#include "equalizer/local_reading.hpp"

#include "core/cpu.hpp"

namespace wf::eq {

namespace {

// Forced inlining puts the loop inside each wrapper, so it is compiled for that wrapper's
// instruction set.
__attribute__((always_inline)) inline void tapReading(const cplx* h, const cplx* r,
                                                      std::size_t count, double* __restrict G,
                                                      double* __restrict G2, cplx* num) {
    // The outputs must overlap neither each other nor the inputs, or the restrict promise breaks.
    const double* __restrict hd = reinterpret_cast<const double*>(h);
    const double* __restrict rd = reinterpret_cast<const double*>(r);
    double* __restrict nd = reinterpret_cast<double*>(num);
    for (std::size_t k = 0; k < count; ++k) {
        const double hr = hd[2 * k], hi = hd[2 * k + 1], rr = rd[2 * k], ri = rd[2 * k + 1];
        const double p = hr * hr + hi * hi;
        G[k] += p;
        G2[k] += p * p;
        // With h = 1+2i and r = 3+i, p is 5, G2 gains 25 and num gains 5-5i.
        nd[2 * k] += hr * rr + hi * ri;
        nd[2 * k + 1] += hr * ri - hi * rr;
    }
}

void tapReadingGeneric(const cplx* h, const cplx* r, std::size_t count, double* G, double* G2,
                       cplx* num) {
    tapReading(h, r, count, G, G2, num);
}

#if WF_CPU_X86
// AVX2 without FMA: the same roundings as the generic form, four positions at a time.
__attribute__((target("avx2"))) void tapReadingAvx2(const cplx* h, const cplx* r, std::size_t count,
                                                    double* G, double* G2, cplx* num) {
    tapReading(h, r, count, G, G2, num);
}
#endif

using TapReadingFn = void (*)(const cplx*, const cplx*, std::size_t, double*, double*, cplx*);
// The generic entry stands outside the #if, so the table is never empty.
constexpr cpu::Variant<TapReadingFn> kTapReadingVariants[] = {
    {cpu::Isa::generic, tapReadingGeneric},
#if WF_CPU_X86
    {cpu::Isa::avx2, tapReadingAvx2},
#endif
};

}  // namespace

// Nothing is cleared here, so the sums must be initialised before the first tap; a zero count
// leaves them unchanged.
void addTapReading(const cplx* h, const cplx* r, std::size_t count, double* G, double* G2,
                   cplx* num) {
    cpu::select(kTapReadingVariants)(h, r, count, G, G2, num);
}

}  // namespace wf::eq
