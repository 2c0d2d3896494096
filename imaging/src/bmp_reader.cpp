/*
 * Reads an uncompressed bottom-up 24-bit BMP from a byte span into a pf24bit TBitmap; any other
 * layout is rejected with EInvalidGraphic prefixed "BMP: ". Header fields are checked first, then
 * the pixel data's offset and length against the file size, and only then are rows copied in
 * reverse order.
 */
#include "venule/bmp_reader.h"

#include <cstring>
#include <string>

#include "venule/errors.h"

namespace venule {
namespace {

constexpr std::size_t kFileHeaderSize = 14;
constexpr std::size_t kMinInfoHeaderSize = 40;

[[noreturn]] void Reject(const std::string& why) { throw EInvalidGraphic("BMP: " + why); }

// Little-endian. Every header read falls within the 54 bytes the length check guarantees.
std::uint32_t U32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint16_t U16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

}  // namespace

TBitmap ReadBmp24(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kFileHeaderSize + kMinInfoHeaderSize) Reject("file too short for its headers");
  if (bytes[0] != 'B' || bytes[1] != 'M') Reject("not a BMP file (no \"BM\" signature)");
  const std::uint32_t pixelOffset = U32(bytes, 10);
  const std::uint32_t infoSize = U32(bytes, 14);
  // The 40-byte header and its later extensions start alike; the small OS/2 header does not.
  if (infoSize < kMinInfoHeaderSize) Reject("unsupported information header");
  // Read as signed, so the sign tests below see negative sizes.
  const auto width = static_cast<std::int32_t>(U32(bytes, 18));
  const auto height = static_cast<std::int32_t>(U32(bytes, 22));
  const std::uint16_t planes = U16(bytes, 26);
  const std::uint16_t bitCount = U16(bytes, 28);
  const std::uint32_t compression = U32(bytes, 30);
  if (planes != 1) Reject("plane count is not 1");
  if (bitCount != 24)
    Reject("only 24 bits per pixel are supported, not " + std::to_string(bitCount));
  if (compression != 0) Reject("compressed pixel data is not supported");
  if (height < 0) Reject("top-down rows are not supported");
  if (width <= 0 || height == 0) Reject("empty or negative picture size");

  const auto stride = RowStride(width, TPixelFormat::pf24bit);
  if (!stride) Reject("picture too wide");
  // Pixel data must start after both headers and no later than the file's end, which also keeps
  // the subtraction below from wrapping.
  if (pixelOffset < kFileHeaderSize + infoSize || pixelOffset > bytes.size())
    Reject("pixel data offset outside the file");
  const std::size_t available = bytes.size() - pixelOffset;
  // Dividing avoids forming stride x height: a stride of 12 and a height of 3 need at least 36
  // bytes after the offset.
  if (available / *stride < static_cast<std::size_t>(height))
    Reject("file ends inside the pixel data");

  TBitmap bmp = TBitmap::Uninitialized(width, height, TPixelFormat::pf24bit);
  const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* src =
        bytes.data() + pixelOffset + static_cast<std::size_t>(height - 1 - y) * *stride;
    std::uint8_t* dst = bmp.MutableScanLine(y);
    std::memcpy(dst, src, rowBytes);
    // Only width x 3 bytes are taken from the file; padding is zeroed because the buffer is
    // unzeroed.
    std::memset(dst + rowBytes, 0, bmp.Stride() - rowBytes);
  }
  return bmp;
}

}  // namespace venule
