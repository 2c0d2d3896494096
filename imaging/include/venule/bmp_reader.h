// A reader for exactly one BMP layout: 24 bits per pixel, uncompressed, rows stored
// bottom-up. The built-in sample picture is stored that way; anything else is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "venule/bitmap.h"

namespace venule {

// Decodes the bytes of a whole BMP file into a new 24-bit bitmap. Throws EInvalidGraphic
// with a message naming what is wrong for any other kind of BMP or for damaged data.
TBitmap ReadBmp24(std::span<const std::uint8_t> bytes);

}  // namespace venule
