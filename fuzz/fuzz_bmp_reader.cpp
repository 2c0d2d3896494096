// The BMP reader of the built-in sample picture, fed arbitrary bytes. Any failure must be
// one of our exception kinds; a bitmap it returns must be readable in full.
#include <cstddef>
#include <cstdint>
#include <span>

#include "venule/bitmap.h"
#include "venule/bmp_reader.h"
#include "venule/errors.h"

namespace {

// A header may declare any size; the pixel data that backs it must come from the input, so
// a few megabytes is plenty for inputs of at most 64 KiB.
constexpr std::size_t kFuzzAllocationLimit = std::size_t{64} << 20;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  venule::SetPixelAllocationLimit(kFuzzAllocationLimit);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const venule::TBitmap bmp = venule::ReadBmp24(std::span<const std::uint8_t>(data, size));
    unsigned sum = 0;
    for (int y = 0; y < bmp.Height(); ++y) {
      const std::uint8_t* row = bmp.ScanLine(y);
      const std::size_t used = static_cast<std::size_t>(bmp.Width()) * 3;
      if (used != 0) sum += row[0] + row[used - 1];
    }
    volatile unsigned sink = sum;
    (void)sink;
  } catch (const venule::Exception&) {
  }
  return 0;
}
