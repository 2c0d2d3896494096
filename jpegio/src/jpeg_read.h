// Decoding side of the JPEG image object: the header check done at load time and the full
// decode into a bitmap, both over an in-memory copy of the file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "venule/bitmap.h"
#include "venule/jpeg_image.h"

namespace venule::jpegio {

struct DecodeOptions {
  TJPEGScale Scale = TJPEGScale::jsFullSize;
  bool Smoothing = true;
  bool Grayscale = false;
  TJPEGPixelFormat PixelFormat = TJPEGPixelFormat::jf24Bit;
  TJPEGPerformance Performance = TJPEGPerformance::jpBestQuality;
};

struct HeaderInfo {
  int Width = 0;
  int Height = 0;
};

// Reads every marker up to the first scan. Throws EJPEG (EOutOfMemory for the library's
// out-of-memory code); files whose components map to none of our bitmap formats are
// refused here already.
HeaderInfo CheckHeader(const std::uint8_t* data, std::size_t size);

// Decodes the whole stream. Greyscale and quantised output give an 8-bit palette bitmap,
// four-component output a 32-bit bitmap with the CMYK rule applied, the rest 24-bit.
TBitmap Decode(const std::uint8_t* data, std::size_t size, const DecodeOptions& options);

// The colour of a pixel delivered as four CMYK samples, written as B,G,R,255. Exposed for
// the tests of the rule.
void CMYKToRGB(std::uint8_t* pixels, std::size_t count);

}  // namespace venule::jpegio
