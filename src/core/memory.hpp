// Hints about how large arrays will be used.
#pragma once

#include <cstddef>

namespace wf {

// A long array written once straight after allocation pays mostly for the page faults of first
// touch: where the system offers it, huge pages cut their number 512-fold. Advises them for the
// whole 2 MB pages inside [data, data + bytes). Only a hint; nothing changes if it is not taken.
void adviseHugePages(void* data, std::size_t bytes) noexcept;

}  // namespace wf
