// How much one load may allocate, from what this machine and this process can have.
#pragma once

#include <cstddef>

namespace venule {

// A quarter of the smaller of the physical memory and the process's address-space and
// data-segment limits (getrlimit). One load holds the bitmap, libjpeg's whole-image buffers
// and, later, a copy or two of the bitmap for detection and saving; a quarter leaves room
// for all of them before the kernel has to start killing. Never below 64 MiB, so that
// ordinary photographs always load.
std::size_t MachineAllocationLimit();

}  // namespace venule
