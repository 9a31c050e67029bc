/*
 * Measures how far a frame start lies, in samples, from each expected path start, and turns the
 * closest match into a class with a printable name.
 */
#include "sync/lock_class.hpp"

#include <cmath>

namespace wf {

LockClass classifyLock(const RVec& start, const std::vector<double>& paths) {
    if (start.size() != 1 || !std::isfinite(start[0])) return LockClass::lost;
    LockClass best = LockClass::lost;
    for (double p : paths) {
        const double off = std::abs(start[0] - p);
        if (off == 0) return LockClass::exact;
        // The search goes on, since a later path may still match exactly.
        if (off <= 1) best = LockClass::nearby;
    }
    return best;
}

const char* lockClassName(LockClass c) {
    switch (c) {
        case LockClass::exact:
            return "exact";
        case LockClass::nearby:
            return "±1 sample";
        case LockClass::lost:
            break;
    }
    return "lost";
}

}  // namespace wf
