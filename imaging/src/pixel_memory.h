// Where bitmaps get their pixel buffers and give them back: the pool of pixel_buffers.cpp
// while one lives, the system otherwise. Internal to the imaging library.
#pragma once

#include <cstddef>
#include <cstdint>

namespace venule::pixels {

// A buffer of `size` bytes (more than 0), its bytes 0 with `zero`, otherwise as found; nullptr
// when the memory cannot be had. Buffers of photograph size are whole huge pages of their
// own, aligned to them and marked for transparent huge pages.
std::uint8_t* Obtain(std::size_t size, bool zero);

// Gives back a buffer Obtain made of that size (nullptr: nothing). Allocates nothing and
// never throws, so a deleter can call it.
void Give(std::uint8_t* p, std::size_t size) noexcept;

}  // namespace venule::pixels
