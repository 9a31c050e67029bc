// How the program's allocator treats the large buffers that every chain run makes and frees.
#pragma once

namespace wfcli {

// Keeps freed blocks of up to 32 MiB in the process for the next run instead of returning them
// to the kernel, which would hand them back as fresh pages to fault in and zero on every run.
// The signal stages' columns live in a workspace that each sweep thread keeps (ChainWorkspace);
// this serves the vectors the other stages return. Peak memory stays that of one run (per
// thread); only the release at the end of a run waits. On other C libraries it does nothing.
void keepFreedMemory() noexcept;

}  // namespace wfcli
