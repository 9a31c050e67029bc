// Error-rate statistics of a sweep point: 95 % confidence intervals and the QPSK reference.
#pragma once

#include <cstddef>
#include <cstdint>

namespace wfcli {

struct Interval {
    double lo = 0, hi = 0;  // NaN when nothing can be said
};

// Wilson score interval for `errors` in `trials` independent trials (trials 0: [NaN, NaN]).
Interval wilsonInterval(std::uint64_t errors, std::uint64_t trials);

// The 0.975 quantile of Student's t with `df` degrees of freedom (df >= 1).
double tQuantile975(std::size_t df);

// Ratio estimator sum(e_i)/sum(n_i) over `runs` independent runs of `perRun` elements each,
// with a t interval from the run-to-run spread: `sumSq` is sum(e_i^2). Errors inside a run may
// be as dependent as they like (fades, decoder error events); only the runs are independent.
// Fewer than two runs: [NaN, NaN].
Interval runSpreadInterval(std::uint64_t errors, std::uint64_t sumSq, std::uint64_t runs,
                           std::uint64_t perRun);

// QPSK symbol-error rate at Es/N0 = EsNodB: 2Q(sqrt(g)) - Q(sqrt(g))^2, g = 10^(EsNodB/10).
double qpskSymbolErrorRate(double EsNodB);

}  // namespace wfcli
