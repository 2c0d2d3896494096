/*
 * Checks that ReadBmp24 turns an uncompressed, bottom-up 24-bit BMP into a top-down pf24bit bitmap
 * and throws EInvalidGraphic with a "BMP: " message for anything else. MakeBmp builds a file with
 * a 54-byte header and a known pixel pattern, so every read can be checked against a formula. Each
 * reject case changes one thing in a valid 3 x 2 file before reading it.
 */
#include "venule/bmp_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "test_support.h"
#include "venule/errors.h"

namespace venule {
namespace {

using test::Bytes;

// Writes v little-endian, low byte first; b must already hold at + 4 bytes.
void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void Put16(Bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// A bottom-up 24-bit BMP whose pixel (x, y) has red x*40+y, green 100+y, blue 200-x.
Bytes MakeBmp(int width, int height) {
  // Each stored row is rounded up to a multiple of four bytes: width 3 gives 9 bytes, padded to
  // 12.
  const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) / 4 * 4;
  // 54 is the 14-byte file header plus the 40-byte info header, so pixel data starts right after
  // them.
  Bytes b(54 + stride * static_cast<std::size_t>(height), 0xEE);  // padding bytes stay 0xEE
  b[0] = 'B';
  b[1] = 'M';
  Put32(b, 2, static_cast<std::uint32_t>(b.size()));
  Put32(b, 6, 0);
  Put32(b, 10, 54);
  Put32(b, 14, 40);
  Put32(b, 18, static_cast<std::uint32_t>(width));
  Put32(b, 22, static_cast<std::uint32_t>(height));
  Put16(b, 26, 1);
  Put16(b, 28, 24);
  Put32(b, 30, 0);
  Put32(b, 34, static_cast<std::uint32_t>(stride * static_cast<std::size_t>(height)));
  Put32(b, 38, 11811);
  Put32(b, 42, 11811);
  Put32(b, 46, 0);
  Put32(b, 50, 0);
  for (int y = 0; y < height; ++y) {
    // Bottom-up storage: picture row y sits at file row height - 1 - y, so picture row 0 is the
    // last one in the file.
    const std::size_t row = 54 + stride * static_cast<std::size_t>(height - 1 - y);
    for (int x = 0; x < width; ++x) {
      // Pixel bytes are stored blue, green, red, which the reader must reorder into RGBColor.
      b[row + 3 * x] = static_cast<std::uint8_t>(200 - x);
      b[row + 3 * x + 1] = static_cast<std::uint8_t>(100 + y);
      b[row + 3 * x + 2] = static_cast<std::uint8_t>(x * 40 + y);
    }
  }
  return b;
}

TEST(ReadBmp24, TurnsBottomUpRowsIntoTopDownPixels) {
  const TBitmap bmp = ReadBmp24(MakeBmp(3, 2));  // 9 bytes a row: 3 bytes of padding
  ASSERT_EQ(bmp.Width(), 3);
  ASSERT_EQ(bmp.Height(), 2);
  EXPECT_EQ(bmp.PixelFormat(), TPixelFormat::pf24bit);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x)
      EXPECT_EQ(bmp.GetPixel(x, y), RGBColor(x * 40 + y, 100 + y, 200 - x)) << x << "," << y;
}

TEST(ReadBmp24, ReadsTheBuiltInSamplePicture) {
  const Bytes file = test::ReadFile(VENULE_SOURCE_DIR "/resources/sample/hands-896x942.bmp");
  ASSERT_EQ(file.size(), 2532150u);
  const TBitmap bmp = ReadBmp24(file);
  ASSERT_EQ(bmp.Width(), 896);
  ASSERT_EQ(bmp.Height(), 942);
  // The file's first row is the picture's bottom row; its last row the top row.
  auto fileColor = [&](std::size_t at) { return RGBColor(file[at + 2], file[at + 1], file[at]); };
  EXPECT_EQ(bmp.GetPixel(0, 941), fileColor(54));
  EXPECT_EQ(bmp.GetPixel(895, 941), fileColor(54 + 895 * 3));
  // 2688 is 896 * 3; it is already a multiple of four, so these rows carry no padding.
  EXPECT_EQ(bmp.GetPixel(0, 0), fileColor(54 + 941 * 2688));
  EXPECT_EQ(bmp.GetPixel(500, 400), fileColor(54 + (941 - 400) * 2688 + 500 * 3));
}

struct RejectCase {
  const char* what;
  std::function<void(Bytes&)> damage;
};

TEST(ReadBmp24, RejectsEverythingElseWithAClearError) {
  const RejectCase cases[] = {
      {"signature", [](Bytes& b) { b[0] = 'P'; }},
      {"8 bits per pixel", [](Bytes& b) { Put16(b, 28, 8); }},
      {"32 bits per pixel", [](Bytes& b) { Put16(b, 28, 32); }},
      {"run-length compression", [](Bytes& b) { Put32(b, 30, 1); }},
      {"bit-field masks", [](Bytes& b) { Put32(b, 30, 3); }},
      {"top-down rows", [](Bytes& b) { Put32(b, 22, static_cast<std::uint32_t>(-2)); }},
      {"zero width", [](Bytes& b) { Put32(b, 18, 0); }},
      {"two planes", [](Bytes& b) { Put16(b, 26, 2); }},
      {"OS/2 header", [](Bytes& b) { Put32(b, 14, 12); }},
      {"pixel offset past the end", [](Bytes& b) { Put32(b, 10, 100000); }},
      {"pixel offset inside the headers", [](Bytes& b) { Put32(b, 10, 20); }},
      {"truncated pixel data", [](Bytes& b) { b.resize(b.size() - 1); }},
      {"truncated headers", [](Bytes& b) { b.resize(30); }},
      {"huge height", [](Bytes& b) { Put32(b, 22, 0x7FFFFFFF); }},
  };
  for (const RejectCase& c : cases) {
    Bytes b = MakeBmp(3, 2);
    // The damage is applied to a fresh copy each time, so no case inherits another's change.
    c.damage(b);
    try {
      (void)ReadBmp24(b);
      // Reaching this line means ReadBmp24 accepted a damaged file.
      ADD_FAILURE() << "accepted: " << c.what;
    } catch (const EInvalidGraphic& e) {
      // rfind at position 0 tests only that the message begins with "BMP: ".
      EXPECT_EQ(std::string(e.what()).rfind("BMP: ", 0), 0u) << c.what << ": " << e.what();
    }
  }
  // Empty input must be rejected too, not read past its end.
  EXPECT_THROW((void)ReadBmp24(Bytes{}), EInvalidGraphic);
}

}  // namespace
}  // namespace venule
