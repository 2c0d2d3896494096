#include "venule/area_average.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <vector>

#include "allocation_limit.h"

namespace venule {
namespace {

// A bitmap of random colours; indexed bitmaps get a random palette shorter than 256
// entries, so some indices fall past its end.
TBitmap RandomBitmap(int width, int height, TPixelFormat format, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  TBitmap bmp(width, height, format);
  if (format == TPixelFormat::pf8bit) {
    std::vector<TColor> palette(200);
    for (TColor& c : palette) c = RGBColor(byte(rng), byte(rng), byte(rng));
    bmp.SetPalette(palette);
  }
  const int bytes = width * BytesPerPixel(format);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = bmp.MutableScanLine(y);
    for (int i = 0; i < bytes; ++i) row[i] = static_cast<std::uint8_t>(byte(rng));
  }
  return bmp;
}

// The mean colour of a block by pixel reads, rounded half up.
TColor ReferenceMean(const TBitmap& bmp, int x0, int y0, int block) {
  long r = 0, g = 0, b = 0, n = 0;
  for (int y = y0; y < y0 + block && y < bmp.Height(); ++y)
    for (int x = x0; x < x0 + block && x < bmp.Width(); ++x, ++n) {
      const TColor c = bmp.GetPixel(x, y);
      r += RedOf(c);
      g += GreenOf(c);
      b += BlueOf(c);
    }
  return RGBColor(static_cast<int>((r + n / 2) / n), static_cast<int>((g + n / 2) / n),
                  static_cast<int>((b + n / 2) / n));
}

struct AverageCase {
  int width, height, shift;
  TPixelFormat format;
};

TEST(AreaAverage, EveryPixelIsTheRoundedMeanOfItsBlock) {
  const AverageCase cases[] = {
      {1, 1, 0, TPixelFormat::pf24bit},   {1, 1, 3, TPixelFormat::pf24bit},
      {7, 5, 1, TPixelFormat::pf24bit},   {16, 16, 2, TPixelFormat::pf24bit},
      {37, 29, 3, TPixelFormat::pf24bit}, {37, 29, 2, TPixelFormat::pf32bit},
      {37, 29, 2, TPixelFormat::pf8bit},  {300, 3, 8, TPixelFormat::pf24bit},
      {9, 9, 0, TPixelFormat::pf8bit},
  };
  unsigned seed = 1;
  for (const AverageCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " shift " << c.shift
                                      << " bytes/pixel " << BytesPerPixel(c.format));
    const TBitmap source = RandomBitmap(c.width, c.height, c.format, seed++);
    const TBitmap reduced = AreaAverage(source, c.shift);
    const int block = 1 << c.shift;
    ASSERT_EQ(reduced.Width(), (c.width + block - 1) / block);
    ASSERT_EQ(reduced.Height(), (c.height + block - 1) / block);
    ASSERT_EQ(reduced.PixelFormat(), TPixelFormat::pf32bit);
    for (int y = 0; y < reduced.Height(); ++y)
      for (int x = 0; x < reduced.Width(); ++x)
        ASSERT_EQ(reduced.GetPixel(x, y), ReferenceMean(source, x * block, y * block, block))
            << "at " << x << "," << y;
  }
}

// A one-pixel dark line every fourth column: a point sample at 1/4 keeps all of it or
// none of it; the area average shows it at a quarter of its strength in every block.
TEST(AreaAverage, ThinLinesFadeInsteadOfVanishing) {
  TBitmap lines(8, 8, TPixelFormat::pf24bit);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) lines.SetPixel(x, y, x % 4 == 1 ? 0 : GrayColor(255));
  const TBitmap reduced = AreaAverage(lines, 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) EXPECT_EQ(reduced.GetPixel(x, y), GrayColor(191));
}

TEST(AreaAverage, WideAndEmptyPicturesAndBadShifts) {
  TBitmap wide(65500, 1, TPixelFormat::pf24bit);
  for (int x = 65280; x < 65500; ++x) wide.SetPixel(x, 0, GrayColor(100));
  const TBitmap reduced = AreaAverage(wide, kMaxAreaAverageShift);
  ASSERT_EQ(reduced.Width(), 256);
  ASSERT_EQ(reduced.Height(), 1);
  EXPECT_EQ(reduced.GetPixel(254, 0), 0);
  // The last block holds only the 220 grey columns.
  EXPECT_EQ(reduced.GetPixel(255, 0), GrayColor(100));

  EXPECT_TRUE(AreaAverage(TBitmap(), 3).Empty());
  EXPECT_THROW(AreaAverage(wide, -1), std::invalid_argument);
  EXPECT_THROW(AreaAverage(wide, kMaxAreaAverageShift + 1), std::invalid_argument);
}

TEST(AreaAverage, RefusesAResultOverTheAllocationLimit) {
  const TBitmap source(64, 64, TPixelFormat::pf24bit);
  test::AllocationLimitGuard limit(100);
  EXPECT_THROW(AreaAverage(source, 1), std::exception);
}

}  // namespace
}  // namespace venule
