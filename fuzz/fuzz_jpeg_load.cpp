// The whole load path: file bytes -> TJPEGImage -> decoded bitmap, as the load button
// drives it, once with the 24-bit output and once with the quantised 8-bit output. Any
// failure must be one of our exception kinds; anything else escapes and is a finding.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "venule/bitmap.h"
#include "venule/errors.h"
#include "venule/jpeg_image.h"

namespace {

// Keeps single inputs fast: a crafted header may ask for any size up to 65500 x 65500,
// and decoding a picture of that size from missing data is slow but not a fault.
constexpr std::size_t kFuzzAllocationLimit = std::size_t{8} << 20;

unsigned Touch(const venule::TBitmap& b) {
  unsigned sum = 0;
  if (b.Empty()) return sum;
  // First and last byte of every row: reads outside the buffer show up under ASan.
  const std::size_t rowBytes = static_cast<std::size_t>(b.Width()) *
                               static_cast<std::size_t>(BytesPerPixel(b.PixelFormat()));
  for (int y = 0; y < b.Height(); ++y) {
    const std::uint8_t* row = b.ScanLine(y);
    sum += row[0] + row[rowBytes - 1];
  }
  sum += static_cast<unsigned>(b.GetPixel(b.Width() - 1, b.Height() - 1));
  return sum;
}

void LoadOnce(const std::uint8_t* data, std::size_t size, venule::TJPEGPixelFormat format) {
  try {
    venule::TJPEGImage jpeg;
    jpeg.PixelFormat = format;
    jpeg.LoadFromMemory(std::vector<std::uint8_t>(data, data + size));
    venule::TBitmap bmp;
    jpeg.AssignTo(bmp);
    volatile unsigned sink = Touch(bmp);
    (void)sink;
  } catch (const venule::Exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  venule::SetPixelAllocationLimit(kFuzzAllocationLimit);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  LoadOnce(data, size, venule::TJPEGPixelFormat::jf24Bit);
  LoadOnce(data, size, venule::TJPEGPixelFormat::jf8Bit);
  return 0;
}
