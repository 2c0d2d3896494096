// HEIF decoding through libheif: the primary picture, with the file's own turn and mirror
// (its irot and imir properties) and crop applied by libheif, as 24-bit rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "venule/bitmap.h"
#include "venule/photo_file.h"

namespace venule::photoio {

struct HeifPicture {
  TBitmap bitmap;
  // libheif's first decoding warning, or else libde265's first word on the HEVC data
  // ("libde265: ..."); empty when neither said anything.
  std::string damage;
};

// Throws EHEIF for whatever libheif refuses, EOutOfMemory when the size the file declares for
// its picture (checked before anything is decoded) or the decoded picture is beyond the
// allocation limit. The Exif Orientation a HEIF may also carry is never applied: the file's
// own properties are the turn (ISO/IEC 23008-12, 6.5.10 and 6.5.12), and libheif has done it.
// sized, when given, is called with the checked declared size before anything is decoded.
HeifPicture DecodeHeif(const std::uint8_t* data, std::size_t size, const PictureSized& sized = {});

}  // namespace venule::photoio
