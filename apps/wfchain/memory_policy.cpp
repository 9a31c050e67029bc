#include "memory_policy.hpp"

#include <cstdlib>  // defines __GLIBC__ on glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace wfcli {

void keepFreedMemory() noexcept {
#if defined(__GLIBC__)
    // Blocks up to the largest threshold glibc takes come from the heaps, not from mmap; the top
    // of a heap is not trimmed. A fixed threshold also stops glibc's own adjustment.
    constexpr int kThreshold = 32 * 1024 * 1024;
    mallopt(M_MMAP_THRESHOLD, kThreshold);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    // A thread's arena unmaps a heap as soon as it is empty, whatever the trim threshold, unless
    // the heap below it lacks this pad of free room: a pad of a whole heap (at most 64 MiB on
    // 64-bit glibc) keeps every heap once made. It only reserves address space.
    constexpr int kHeapPad = 64 * 1024 * 1024;
    mallopt(M_TOP_PAD, kHeapPad);
#endif
}

}  // namespace wfcli
