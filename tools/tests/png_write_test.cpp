// The batch's PNG writer read back with libpng: grey results as one channel, coloured ones
// as three, the same values either way, over the filters and chunk splits a large noisy or
// smooth picture takes.
#include "png_write.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "support.h"
#include "venule/errors.h"

namespace venule::batch {
namespace {

test::Png Written(const TBitmap& bmp, const test::TempDir& t) {
  const std::string path = (t / "out.png").string();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  EXPECT_NE(f, nullptr);
  WritePng(bmp, f, path);
  EXPECT_EQ(std::fclose(f), 0);
  return test::ReadPng(path);
}

// Every chunk's CRC-32 against zlib's, the last chunk included: some readers check them
// all, libpng's simplified reader stops before the end.
void ExpectChunksWhole(const std::vector<std::uint8_t>& file) {
  std::size_t at = 8;
  std::string last;
  while (at + 12 <= file.size()) {
    const std::size_t size = (std::size_t{file[at]} << 24) | (std::size_t{file[at + 1]} << 16) |
                             (std::size_t{file[at + 2]} << 8) | file[at + 3];
    ASSERT_LE(at + 12 + size, file.size());
    const std::uint8_t* type = &file[at + 4];
    const uLong crc = crc32(0, type, static_cast<uInt>(size + 4));
    const std::uint8_t* stored = type + 4 + size;
    const uLong got =
        (uLong{stored[0]} << 24) | (uLong{stored[1]} << 16) | (uLong{stored[2]} << 8) | stored[3];
    last.assign(reinterpret_cast<const char*>(type), 4);
    EXPECT_EQ(got, crc) << last;
    at += 12 + size;
  }
  EXPECT_EQ(at, file.size());
  EXPECT_EQ(last, "IEND");
}

int Mismatches(const TBitmap& bmp, const test::Png& d) {
  int n = 0;
  for (int y = 0; y < bmp.Height(); ++y) {
    for (int x = 0; x < bmp.Width(); ++x) {
      const TColor c = bmp.GetPixel(x, y);
      const std::uint8_t* p = &d.rgb[(static_cast<std::size_t>(y) * d.width + x) * 3];
      if (p[0] != RedOf(c) || p[1] != GreenOf(c) || p[2] != BlueOf(c)) ++n;
    }
  }
  return n;
}

// Noise in the top half (no filter pays), a smooth ramp below (the up filter does); large
// enough that the compressed data spans several chunks.
TBitmap Picture(int w, int h, TPixelFormat format, bool colored) {
  TBitmap bmp(w, h, format);
  if (format == TPixelFormat::pf8bit) {
    std::vector<TColor> palette;
    for (int i = 0; i < 256; ++i)
      palette.push_back(colored && i == 7 ? RGBColor(255, 0, 0) : RGBColor(i, i, i));
    bmp.SetPalette(palette);
  }
  std::mt19937 random(5);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int v = y < h / 2 ? static_cast<int>(random() % 256) : (x + y / 3) % 256;
      bmp.SetPixel(x, y, colored && (x + y) % 97 == 0 ? RGBColor(255, 0, 0) : RGBColor(v, v, v));
    }
  }
  return bmp;
}

TEST(PngWrite, GreyPicturesTakeOneChannelColouredOnesThreeWithTheSameValues) {
  const struct {
    TPixelFormat format;
    int width;
    int height;
    bool colored;
    int channels;
  } cases[] = {
      {TPixelFormat::pf24bit, 1700, 1300, false, 1}, {TPixelFormat::pf24bit, 1700, 1300, true, 3},
      {TPixelFormat::pf32bit, 301, 203, false, 1},   {TPixelFormat::pf32bit, 301, 203, true, 3},
      {TPixelFormat::pf8bit, 299, 101, false, 1},    {TPixelFormat::pf8bit, 299, 101, true, 3},
      {TPixelFormat::pf24bit, 1, 1, false, 1},       {TPixelFormat::pf24bit, 1, 777, true, 3},
  };
  for (const auto& c : cases) {
    test::TempDir t;
    const TBitmap bmp = Picture(c.width, c.height, c.format, c.colored);
    const test::Png d = Written(bmp, t);
    ASSERT_EQ(d.width, c.width);
    ASSERT_EQ(d.height, c.height);
    EXPECT_EQ(d.channels, c.channels) << c.width << " x " << c.height;
    EXPECT_EQ(Mismatches(bmp, d), 0) << c.width << " x " << c.height;
    ExpectChunksWhole(test::ReadFile(t / "out.png"));
  }
}

TEST(PngWrite, AStreamThatCannotTakeTheDataIsAWriteError) {
  std::FILE* full = std::fopen("/dev/full", "wb");
  ASSERT_NE(full, nullptr);
  std::setvbuf(full, nullptr, _IONBF, 0);
  EXPECT_THROW(WritePng(Picture(64, 64, TPixelFormat::pf24bit, false), full, "x.png"), EWriteError);
  std::fclose(full);
}

}  // namespace
}  // namespace venule::batch
