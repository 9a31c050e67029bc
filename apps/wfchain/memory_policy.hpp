// How the program's allocator treats the large buffers that every chain run makes and frees.
#pragma once

namespace wfcli {

// Keeps freed blocks of up to 32 MiB in the process for the next run instead of returning them
// to the kernel, which would hand them back as fresh pages to fault in and zero on every run,
// and keeps every heap a thread's arena has made, which glibc otherwise unmaps once it is
// empty. The stages' columns live in a workspace that each sweep thread keeps (ChainWorkspace);
// this serves what is still made per run (the equalizer's vectors, the waveform record). Peak
// memory stays that of one run (per thread); only the release at the end of a run waits. On
// other C libraries it does nothing.
void keepFreedMemory() noexcept;

}  // namespace wfcli
