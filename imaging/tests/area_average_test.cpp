#include "venule/area_average.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

#include "allocation_limit.h"
#include "area_means.h"
#include "detection_rows.h"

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

void ExpectReferenceMeans(const AverageCase& c, unsigned seed) {
  SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " shift " << c.shift
                                    << " bytes/pixel " << BytesPerPixel(c.format));
  const TBitmap source = RandomBitmap(c.width, c.height, c.format, seed);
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

TEST(AreaAverage, EveryPixelIsTheRoundedMeanOfItsBlock) {
  const AverageCase cases[] = {
      {1, 1, 0, TPixelFormat::pf24bit},   {1, 1, 3, TPixelFormat::pf24bit},
      {7, 5, 1, TPixelFormat::pf24bit},   {16, 16, 2, TPixelFormat::pf24bit},
      {37, 29, 3, TPixelFormat::pf24bit}, {37, 29, 2, TPixelFormat::pf32bit},
      {37, 29, 2, TPixelFormat::pf8bit},  {300, 3, 8, TPixelFormat::pf24bit},
      {9, 9, 0, TPixelFormat::pf8bit},
  };
  unsigned seed = 1;
  for (const AverageCase& c : cases) ExpectReferenceMeans(c, seed++);
}

// Rows wide enough for whole vector steps of every instruction set plus a tail, bands of
// whole and partial height, several bands read together; each kernel the processor runs.
TEST(AreaAverage, EveryInstructionSetGivesTheReferenceMeans) {
  const AverageCase cases[] = {
      {301, 9, 1, TPixelFormat::pf24bit},    {301, 9, 1, TPixelFormat::pf32bit},
      {258, 11, 1, TPixelFormat::pf8bit},    {517, 13, 2, TPixelFormat::pf24bit},
      {517, 13, 2, TPixelFormat::pf32bit},   {1030, 21, 3, TPixelFormat::pf24bit},
      {1030, 21, 4, TPixelFormat::pf32bit},  {1030, 40, 5, TPixelFormat::pf24bit},
      {700, 300, 8, TPixelFormat::pf24bit},  {600, 260, 7, TPixelFormat::pf8bit},
      {2048, 256, 8, TPixelFormat::pf32bit},
  };
  const std::vector<std::int64_t> targets = rows::Targets();
  ASSERT_FALSE(targets.empty());
  for (const std::int64_t target : targets) {
    SCOPED_TRACE(rows::TargetName(target));
    const rows::TargetPin pin(target);
    unsigned seed = 100;
    for (const AverageCase& c : cases) ExpectReferenceMeans(c, seed++);
    if (::testing::Test::HasFailure()) break;
  }
}

// Areas over 4 MiB of source are made in bands of rows on threads of their own (on a
// processor with more than one core): whole copies and a part whose top and bottom fall
// inside blocks give the reference means.
TEST(AreaAverage, LargeAreasMadeInBandsGiveTheReferenceMeans) {
  const AverageCase cases[] = {
      {1500, 1000, 1, TPixelFormat::pf24bit},
      {1500, 1001, 3, TPixelFormat::pf32bit},
      {3000, 1500, 0, TPixelFormat::pf8bit},
  };
  unsigned seed = 300;
  for (const AverageCase& c : cases) ExpectReferenceMeans(c, seed++);
  const TBitmap source = RandomBitmap(1401, 1203, TPixelFormat::pf24bit, seed);
  const TBitmap whole = AreaAverage(source, 1);
  TBitmap part = UnfilledAreaAverage(source, 1);
  const ReducedArea area{3, 5, 700, 600};
  AreaAverageInto(source, 1, area, part);
  for (int y = area.top; y < area.bottom; ++y)
    for (int x = area.left; x < area.right; ++x)
      ASSERT_EQ(part.GetPixel(x, y), whole.GetPixel(x, y)) << "at " << x << "," << y;
}

// Filled part by part, in areas of every shape and in any order, a reduced copy is the one
// AreaAverage gives; pixels outside the areas filled so far stay as they were.
TEST(AreaAverage, FilledPartByPartGivesTheSamePixels) {
  struct PartsCase {
    AverageCase picture;
    std::vector<ReducedArea> areas;
  };
  const PartsCase cases[] = {
      {{301, 97, 1, TPixelFormat::pf24bit}, {{0, 0, 151, 49}}},
      {{301, 97, 1, TPixelFormat::pf32bit}, {{64, 10, 150, 30}, {150, 0, 151, 49}, {0, 0, 64, 10}}},
      {{517, 130, 2, TPixelFormat::pf8bit},
       {{100, 30, 130, 33}, {0, 32, 129, 33}, {128, 0, 130, 1}}},
      {{1030, 300, 3, TPixelFormat::pf24bit}, {{5, 7, 129, 38}, {0, 37, 129, 38}, {40, 0, 41, 37}}},
      {{700, 300, 8, TPixelFormat::pf24bit}, {{2, 1, 3, 2}, {0, 0, 2, 2}}},
  };
  unsigned seed = 200;
  for (const PartsCase& c : cases) {
    const AverageCase& p = c.picture;
    SCOPED_TRACE(::testing::Message() << p.width << "x" << p.height << " shift " << p.shift);
    const TBitmap source = RandomBitmap(p.width, p.height, p.format, seed++);
    const TBitmap whole = AreaAverage(source, p.shift);
    TBitmap parts = UnfilledAreaAverage(source, p.shift);
    ASSERT_EQ(parts.Width(), whole.Width());
    ASSERT_EQ(parts.Height(), whole.Height());
    const TColor untouched = RGBColor(1, 2, 3);
    for (int y = 0; y < parts.Height(); ++y)
      for (int x = 0; x < parts.Width(); ++x) parts.SetPixel(x, y, untouched);
    std::vector<ReducedArea> filled;
    for (const ReducedArea& area : c.areas) {
      AreaAverageInto(source, p.shift, area, parts);
      filled.push_back(area);
      for (int y = 0; y < parts.Height(); ++y)
        for (int x = 0; x < parts.Width(); ++x) {
          const bool inside = std::any_of(filled.begin(), filled.end(), [&](const ReducedArea& a) {
            return x >= a.left && x < a.right && y >= a.top && y < a.bottom;
          });
          ASSERT_EQ(parts.GetPixel(x, y), inside ? whole.GetPixel(x, y) : untouched)
              << "at " << x << "," << y;
        }
    }
  }
}

// A target whose pixels another bitmap shares is made its own once, before the bands start:
// every band writes into that one copy, every row of it is filled, and the bitmap it was
// shared with keeps its pixels. (Each band making its own copy is a data race that leaves
// rows unfilled; under ThreadSanitizer it is reported as such.)
TEST(AreaAverage, FillingATargetThatSharesItsPixelsFillsEveryRowOfOneCopy) {
  const TBitmap source = RandomBitmap(2000, 2000, TPixelFormat::pf24bit, 400);
  const TBitmap whole = AreaAverage(source, 1);
  const TColor untouched = RGBColor(1, 2, 3);
  TBitmap target = UnfilledAreaAverage(source, 1);
  for (int y = 0; y < target.Height(); ++y)
    for (int x = 0; x < target.Width(); ++x) target.SetPixel(x, y, untouched);
  const TBitmap sharer = target;
  ASSERT_TRUE(target.SharesStorageWith(sharer));
  AreaAverageInto(source, 1, {0, 0, target.Width(), target.Height()}, target);
  EXPECT_FALSE(target.SharesStorageWith(sharer));
  for (int y = 0; y < target.Height(); ++y) {
    for (int x = 0; x < target.Width(); ++x) {
      ASSERT_EQ(target.GetPixel(x, y), whole.GetPixel(x, y)) << "at " << x << "," << y;
      ASSERT_EQ(sharer.GetPixel(x, y), untouched) << "at " << x << "," << y;
    }
  }
}

TEST(AreaAverage, FillingRefusesAnotherBitmapOrAnAreaOutsideIt) {
  const TBitmap source(37, 29, TPixelFormat::pf24bit);
  TBitmap reduced = UnfilledAreaAverage(source, 2);
  ASSERT_EQ(reduced.Width(), 10);
  ASSERT_EQ(reduced.Height(), 8);
  TBitmap wrongSize(10, 7, TPixelFormat::pf32bit);
  TBitmap wrongFormat(10, 8, TPixelFormat::pf24bit);
  EXPECT_THROW(AreaAverageInto(source, 2, {0, 0, 1, 1}, wrongSize), std::invalid_argument);
  EXPECT_THROW(AreaAverageInto(source, 2, {0, 0, 1, 1}, wrongFormat), std::invalid_argument);
  EXPECT_THROW(AreaAverageInto(source, 3, {0, 0, 1, 1}, reduced), std::invalid_argument);
  const ReducedArea outside[] = {{-1, 0, 1, 1}, {0, -1, 1, 1}, {0, 0, 11, 1},
                                 {0, 0, 1, 9},  {5, 0, 4, 1},  {0, 5, 1, 4}};
  for (const ReducedArea& a : outside)
    EXPECT_THROW(AreaAverageInto(source, 2, a, reduced), std::invalid_argument);
  EXPECT_NO_THROW(AreaAverageInto(source, 2, {3, 3, 3, 8}, reduced));
  EXPECT_THROW(UnfilledAreaAverage(source, kMaxAreaAverageShift + 1), std::invalid_argument);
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

// At any size: every pixel the exact mean over its area of the source, rounded to the
// nearest level, for each pixel format, for sizes with and without a common factor, and
// for sources large enough to be made in bands (whose seams fall inside source rows).
TEST(AreaAverageToSize, EveryPixelIsTheRoundedExactMeanOfItsArea) {
  const struct {
    int width, height, toWidth, toHeight;
    TPixelFormat format;
  } cases[] = {
      {37, 29, 23, 11, TPixelFormat::pf24bit},        {37, 29, 23, 11, TPixelFormat::pf32bit},
      {37, 29, 23, 11, TPixelFormat::pf8bit},         {40, 30, 40, 30, TPixelFormat::pf24bit},
      {40, 30, 1, 1, TPixelFormat::pf24bit},          {5000, 2, 1084, 1, TPixelFormat::pf24bit},
      {1700, 1100, 1084, 701, TPixelFormat::pf24bit}, {1301, 1703, 517, 677, TPixelFormat::pf32bit},
  };
  unsigned seed = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " to " << c.toWidth << "x"
                                      << c.toHeight << ", bytes/pixel " << BytesPerPixel(c.format));
    const TBitmap source = RandomBitmap(c.width, c.height, c.format, seed++);
    const TBitmap reduced = AreaAverageToSize(source, c.toWidth, c.toHeight);
    ASSERT_EQ(reduced.Width(), c.toWidth);
    ASSERT_EQ(reduced.Height(), c.toHeight);
    ASSERT_EQ(reduced.PixelFormat(), TPixelFormat::pf32bit);
    const std::vector<test::MeanColor> means = test::AreaMeans(source, c.toWidth, c.toHeight);
    int off = 0;
    for (int y = 0; y < c.toHeight; ++y)
      for (int x = 0; x < c.toWidth; ++x) {
        const test::MeanColor& m = means[static_cast<std::size_t>(y) * c.toWidth + x];
        const TColor got = reduced.GetPixel(x, y);
        const int levels[] = {RedOf(got), GreenOf(got), BlueOf(got)};
        for (int k = 0; k < 3; ++k)
          if (std::abs(levels[k] - m[static_cast<std::size_t>(k)]) > 0.5 + 1e-6) ++off;
      }
    EXPECT_EQ(off, 0);
  }
}

TEST(AreaAverageToSize, RefusesASizeOutsideTheSources) {
  const TBitmap source(10, 8, TPixelFormat::pf24bit);
  for (const auto& [w, h] : {std::pair{0, 4}, {4, 0}, {11, 4}, {4, 9}, {-1, -1}})
    EXPECT_THROW(AreaAverageToSize(source, w, h), std::invalid_argument) << w << "x" << h;
}

}  // namespace
}  // namespace venule
