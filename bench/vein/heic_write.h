// A 24-bit bitmap as a HEIC file (HEVC through libheif's encoder), for phantoms that test
// the photo loader's other format.
#pragma once

#include <cstdint>
#include <vector>

#include "venule/bitmap.h"

namespace venule::phantom {

// quality 0..100 as libheif takes it. Throws std::runtime_error with libheif's words when
// no HEVC encoder is installed or the encoding fails.
std::vector<std::uint8_t> EncodeHeic(const TBitmap& bitmap, int quality);

}  // namespace venule::phantom
