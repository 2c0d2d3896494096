#include "venule/detection.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "assertions.h"
#include "bitmaps.h"
#include "detection_rows.h"
#include "venule/errors.h"
#include "venule/workspace.h"

namespace venule {
namespace {

using test::AllocationLimitGuard;
using test::FromRows;
using test::GrayPalette;
using test::StoredBytes;

// The detection rules for one pixel at a time, through the pixel read and write, written
// independently of the library: 64-bit arithmetic reduced to 32 bits, and the division in
// double precision rounded half to even.
std::int32_t Wrap(std::int64_t v) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
}

int ModelLevel(TColor color, std::int32_t a, std::int32_t c) {
  const int r = color & 0xFF;
  const int g = (color >> 8) & 0xFF;
  const int b = (color >> 16) & 0xFF;
  const std::int32_t spread = std::abs(r - g) + std::abs(g - b) + std::abs(b - r);
  const std::int32_t d = Wrap(std::int64_t{spread} - c);
  const std::int32_t n = Wrap(std::int64_t{a} * d);
  const double q = std::nearbyint(static_cast<double>(n) / 2000.0);
  if (q > 255) return 255;
  if (q < 0) return 0;
  return static_cast<int>(q);
}

void ModelDetect(TBitmap& bmp, const DetectionParams& p) {
  const TColor coloring =
      Wrap(std::int64_t{p.rc} + 256 * std::int64_t{p.gc} + 65536 * std::int64_t{p.bc});
  const int h = bmp.Height();
  const int w = bmp.Width();
  for (int i = 0; i < w; ++i) {
    for (int j = 0; j < h; ++j) {
      const int d = ModelLevel(bmp.GetPixel(i, j), p.a, p.c);
      bmp.SetPixel(i, j, d * 65793);
      if (p.coloring && d <= p.cutoff) bmp.SetPixel(i, j, coloring);
    }
  }
}

void ExpectSameBitmap(const TBitmap& got, const TBitmap& want) {
  ASSERT_EQ(got.Width(), want.Width());
  ASSERT_EQ(got.Height(), want.Height());
  ASSERT_EQ(got.PixelFormat(), want.PixelFormat());
  EXPECT_EQ(got.Palette(), want.Palette());
  EXPECT_EQ(StoredBytes(got), StoredBytes(want));
}

DetectionParams Params(std::int32_t a, std::int32_t c, bool coloring = false) {
  DetectionParams p;
  p.a = a;
  p.c = c;
  p.coloring = coloring;
  return p;
}

TEST(DetectionTest, DefaultParametersGiveTheDocumentedPixels) {
  struct Case {
    int r, g, b;
    TColor gray;
    TColor colored;
  };
  const Case cases[] = {
      {200, 170, 150, GrayColor(50), 255},
      {210, 150, 120, GrayColor(90), GrayColor(90)},
      {180, 160, 170, GrayColor(20), 255},
      {255, 255, 255, 0, 255},
      {255, 0, 0, 16777215, 16777215},
      {81, 0, 0, GrayColor(81), GrayColor(81)},  // just above the cut-off
      {0, 80, 0, GrayColor(80), 255},            // at the cut-off
  };
  for (TPixelFormat format : {TPixelFormat::pf24bit, TPixelFormat::pf32bit}) {
    std::vector<TColor> row;
    for (const auto& c : cases) row.push_back(RGBColor(c.r, c.g, c.b));
    const TBitmap original = FromRows({row}, format);
    for (bool coloring : {false, true}) {
      TBitmap bmp = original;
      DetectionParams p;
      p.coloring = coloring;
      Detect(bmp, p);
      for (std::size_t x = 0; x < std::size(cases); ++x) {
        EXPECT_EQ(bmp.GetPixel(static_cast<int>(x), 0), coloring ? cases[x].colored : cases[x].gray)
            << "pixel " << x << " coloring " << coloring;
      }
    }
  }
}

// The emphasis level for one pixel: halves to even, wrap-around of the subtraction and the
// product, the clamp and negative parameters.
TEST(DetectionTest, EmphasisArithmetic) {
  struct Case {
    std::int32_t a, c;
    int r, g, b;
    int level;
  };
  const Case cases[] = {
      // Halves go to the even integer.
      {1000, 1, 50, 0, 0, 50},  // 49.5
      {1000, 1, 51, 0, 0, 50},  // 50.5
      {1000, 1, 3, 0, 0, 2},    // 2.5
      {1000, 1, 2, 0, 0, 2},    // 1.5
      {1500, 0, 1, 0, 0, 2},    // 1.5
      {1500, 0, 3, 0, 0, 4},    // 4.5
      // The product wraps: 2550000000 becomes -1744967296, black; 2000000000 does not wrap.
      {5000000, 0, 255, 0, 0, 0},
      {5000000, 0, 200, 0, 0, 255},
      // The subtraction wraps, then the product wraps back into range: 1000, 3000, 5000.
      {1000, INT32_MAX, 0, 0, 0, 0},  // 0.5
      {1000, INT32_MAX, 1, 0, 0, 2},  // 1.5
      {1000, INT32_MAX, 2, 0, 0, 2},  // 2.5
      {1000, INT32_MAX, 255, 0, 0, 255},
      {-1, INT32_MIN, 1, 0, 0, 255},
      {-1, INT32_MIN, 0, 0, 0, 0},
      {INT32_MAX, 1, 1, 0, 0, 255},
      // Negative lower cut-off lifts grey pixels; negative or zero amplification gives black.
      {1000, -100, 128, 128, 128, 50},
      {-1000, 0, 100, 0, 0, 0},
      {0, -5000, 255, 0, 0, 0},
      // The spread counts every pair: max - min whichever component holds them.
      {1000, 0, 10, 200, 60, 190},
      {1000, 0, 60, 10, 200, 190},
      {2000, 0, 7, 9, 8, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "a " << c.a << " c " << c.c << " pixel " << c.r << "," << c.g << "," << c.b);
    EXPECT_EQ(EmphasisLevel(c.r, c.g, c.b, c.a, c.c), c.level);
    for (TPixelFormat format : {TPixelFormat::pf24bit, TPixelFormat::pf32bit}) {
      TBitmap bmp = FromRows({{RGBColor(c.r, c.g, c.b)}}, format);
      Detect(bmp, Params(c.a, c.c));
      EXPECT_EQ(bmp.GetPixel(0, 0), GrayColor(c.level));
    }
  }
}

TEST(DetectionTest, ColoringColorWrapsAndFollowsThePixelWrite) {
  struct Case {
    std::int32_t rc, gc, bc;
    TColor sum;
    TColor read24;  // what a 24-bit pixel reads after colouring
    TColor read8;   // the same on a grey palette
  };
  const Case cases[] = {
      {255, 0, 0, 255, 255, GrayColor(85)},
      {300, 0, 0, 300, 300, GrayColor(15)},
      {-1, 0, 0, -1, SystemColor(255), 0},
      {0, 0, 256, 16777216, 0, 0},
      {0, -1, 0, -256, RGBColor(0xC8, 0xC8, 0xC8), GrayColor(0xC8)},
      {13, 0, -32768, static_cast<TColor>(0x8000000Du), RGBColor(0x33, 0x99, 0xFF),
       GrayColor(0x99)},
      {256, -1, 0, 0, 0, 0},
      {0, 256, 0, 65536, RGBColor(0, 0, 1), 0},
      {INT32_MAX, 1, 0, static_cast<TColor>(0x800000FFu), SystemColor(255), 0},
      {1, 2, 3, RGBColor(1, 2, 3), RGBColor(1, 2, 3), GrayColor(2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rc << "," << c.gc << "," << c.bc);
    DetectionParams p;
    p.rc = c.rc;
    p.gc = c.gc;
    p.bc = c.bc;
    p.cutoff = 255;
    p.coloring = true;
    EXPECT_EQ(ColoringColor(p), c.sum);
    // White (255) and black (0) emphasis both take the colour at cut-off 255.
    TBitmap direct = FromRows({{RGBColor(255, 0, 0), RGBColor(9, 9, 9)}}, TPixelFormat::pf24bit);
    Detect(direct, p);
    EXPECT_EQ(direct.GetPixel(0, 0), c.read24);
    EXPECT_EQ(direct.GetPixel(1, 0), c.read24);
    TBitmap indexed = FromRows({{GrayColor(3), GrayColor(250)}}, TPixelFormat::pf8bit);
    Detect(indexed, p);
    EXPECT_EQ(indexed.GetPixel(0, 0), c.read8);
    EXPECT_EQ(indexed.GetPixel(1, 0), c.read8);
  }
}

TEST(DetectionTest, CutOffDecidesWhichLevelsAreColored) {
  // Levels 0, 1, 80, 254 and 255.
  const std::vector<TColor> row = {GrayColor(7), RGBColor(1, 0, 0), RGBColor(80, 0, 0),
                                   RGBColor(254, 0, 0), RGBColor(255, 0, 0)};
  const TColor blue = RGBColor(0, 0, 255);
  const TColor k0 = 0, k1 = GrayColor(1), k80 = GrayColor(80), k254 = GrayColor(254),
               k255 = GrayColor(255);
  struct Case {
    std::int32_t cutoff;
    std::vector<TColor> want;
  };
  const Case cases[] = {
      {INT32_MIN, {k0, k1, k80, k254, k255}},
      {-1, {k0, k1, k80, k254, k255}},
      {0, {blue, k1, k80, k254, k255}},
      {80, {blue, blue, blue, k254, k255}},
      {254, {blue, blue, blue, blue, k255}},
      {255, {blue, blue, blue, blue, blue}},
      {INT32_MAX, {blue, blue, blue, blue, blue}},
  };
  for (const auto& c : cases) {
    DetectionParams p;
    p.rc = 0;
    p.bc = 255;
    p.cutoff = c.cutoff;
    p.coloring = true;
    TBitmap bmp = FromRows({row}, TPixelFormat::pf32bit);
    Detect(bmp, p);
    for (std::size_t x = 0; x < row.size(); ++x) {
      EXPECT_EQ(bmp.GetPixel(static_cast<int>(x), 0), c.want[x])
          << "cutoff " << c.cutoff << " pixel " << x;
    }
  }
}

TEST(DetectionTest, GrayscaleImageBecomesOneLevelEverywhere) {
  // Every palette index once; spread 0 everywhere.
  TBitmap indexed(16, 16, TPixelFormat::pf8bit);
  indexed.SetPalette(GrayPalette());
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x)
      indexed.MutableScanLine(y)[x] = static_cast<std::uint8_t>(y * 16 + x);
  }
  std::vector<std::vector<TColor>> rows(5, std::vector<TColor>(7));
  for (std::size_t y = 0; y < rows.size(); ++y) {
    for (std::size_t x = 0; x < 7; ++x) rows[y][x] = GrayColor(static_cast<int>(y * 40 + x));
  }
  const TBitmap direct = FromRows(rows, TPixelFormat::pf24bit);

  struct Case {
    bool coloring;
    std::int32_t c;
    int index;  // what every 8-bit pixel holds afterwards
  };
  // Red's nearest grey is 85; with c = -200 every pixel gets level 100, above the cut-off.
  const Case cases[] = {{false, 0, 0}, {true, 0, 85}, {false, -200, 100}, {true, -200, 100}};
  for (const auto& c : cases) {
    DetectionParams p = Params(1000, c.c, c.coloring);
    TBitmap bmp8 = indexed;
    Detect(bmp8, p);
    TBitmap bmp24 = direct;
    Detect(bmp24, p);
    const TColor want24 = c.coloring && c.c == 0 ? 255 : GrayColor(c.index);
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 16; ++x) ASSERT_EQ(bmp8.ScanLine(y)[x], c.index) << x << "," << y;
    }
    for (int y = 0; y < 5; ++y) {
      for (int x = 0; x < 7; ++x) ASSERT_EQ(bmp24.GetPixel(x, y), want24) << x << "," << y;
    }
  }
}

TEST(DetectionTest, SharedBitmapGetsAPrivateResultAndTheSourceStays) {
  TBitmap original =
      FromRows({{RGBColor(200, 170, 150), RGBColor(9, 8, 7)}}, TPixelFormat::pf24bit);
  const auto before = StoredBytes(original);
  TBitmap working = original;
  Detect(working, DetectionParams{});
  EXPECT_FALSE(working.SharesStorageWith(original));
  EXPECT_EQ(StoredBytes(original), before);
  EXPECT_EQ(working.GetPixel(0, 0), GrayColor(50));

  // Not shared: the result is written where the pixels are.
  working.SetPixel(0, 0, RGBColor(100, 0, 0));
  const std::uint8_t* bits = working.Bits();
  Detect(working, Params(2000, 0));
  EXPECT_EQ(working.Bits(), bits);
  EXPECT_EQ(working.GetPixel(0, 0), GrayColor(200));
}

TEST(DetectionTest, FailedPrivateCopyLeavesTheBitmapSharedAndUnchanged) {
  const TBitmap original = FromRows(
      {{RGBColor(200, 170, 150), RGBColor(1, 2, 3)}, {RGBColor(9, 9, 9), RGBColor(0, 255, 0)}},
      TPixelFormat::pf24bit);
  Workspace ws;
  ws.Install(original);
  AllocationLimitGuard limit(4);
  EXPECT_THROW_MSG(RunDetection(ws, DetectionTexts{}, true), EOutOfResources,
                   "システム リソース不足です");
  EXPECT_TRUE(ws.WorkingBitmap().SharesStorageWith(ws.original.Bitmap()));
  EXPECT_TRUE(SamePixels(ws.WorkingBitmap(), original));
}

TEST(DetectionTest, EmptyAndThinBitmapsOfEveryFormat) {
  struct Size {
    int w, h;
  };
  const Size sizes[] = {{0, 0}, {0, 5}, {5, 0}, {1, 1}, {1, 7}, {7, 1}, {1, 130}, {130, 1}};
  std::mt19937 rng(7);
  for (TPixelFormat format : {TPixelFormat::pf24bit, TPixelFormat::pf32bit, TPixelFormat::pf8bit}) {
    for (const auto& s : sizes) {
      SCOPED_TRACE(::testing::Message()
                   << s.w << " x " << s.h << " format " << BytesPerPixel(format));
      TBitmap original(s.w, s.h, format);
      if (format == TPixelFormat::pf8bit) original.SetPalette(GrayPalette());
      for (int y = 0; y < s.h; ++y) {
        std::uint8_t* row = original.MutableScanLine(y);
        for (std::size_t k = 0; k < original.Stride(); ++k)
          row[k] = static_cast<std::uint8_t>(rng());
      }
      TBitmap want = original;
      DetectionParams p = Params(1300, 7, true);
      p.cutoff = 100;
      ModelDetect(want, p);
      TBitmap got = original;
      Detect(got, p);
      ExpectSameBitmap(got, want);
      // Nothing to write, nothing copied.
      EXPECT_EQ(got.SharesStorageWith(original), s.w == 0 || s.h == 0);
    }
  }
}

TEST(RunDetectionTest, RestoresThenDetectsWithTheConvertedTexts) {
  const TBitmap loaded = FromRows({{RGBColor(200, 170, 150), RGBColor(210, 150, 120)},
                                   {RGBColor(0, 0, 0), RGBColor(20, 0, 10)}},
                                  TPixelFormat::pf24bit);
  Workspace ws;
  ws.Install(loaded);
  DetectionTexts texts;
  texts.rc = "$FF00";  // rc 65280: green byte 255, red 0
  texts.gc = " 1";
  texts.bc = "0";
  texts.cutoff = "+40";
  texts.a = "0x7D0";  // 2000
  texts.c = "-0";
  RunDetection(ws, texts, true);
  // Levels 100, 180, 0 and 40 (at the cut-off); rc + 256 gc wraps the green byte over into blue.
  const TColor color = RGBColor(0, 0, 1);
  EXPECT_EQ(ws.WorkingBitmap().GetPixel(0, 0), GrayColor(100));
  EXPECT_EQ(ws.WorkingBitmap().GetPixel(1, 0), GrayColor(180));
  EXPECT_EQ(ws.WorkingBitmap().GetPixel(0, 1), color);
  EXPECT_EQ(ws.WorkingBitmap().GetPixel(1, 1), color);
  EXPECT_TRUE(SamePixels(ws.original.Bitmap(), loaded));

  // A second run starts from the original again, so it gives the same image.
  const auto first = StoredBytes(ws.WorkingBitmap());
  RunDetection(ws, texts, true);
  EXPECT_EQ(StoredBytes(ws.WorkingBitmap()), first);

  // Other parameters replace the result instead of refining it.
  RunDetection(ws, DetectionTexts{}, false);
  EXPECT_EQ(ws.WorkingBitmap().GetPixel(0, 0), GrayColor(50));
  EXPECT_EQ(ws.WorkingBitmap().GetPixel(0, 1), 0);
}

// Names its field, and has the blanks that the message must keep.
std::string BadText(int field) {
  std::string text = " ";
  text += std::to_string(field);
  text += "? ";
  return text;
}

TEST(RunDetectionTest, FirstBadFieldInReadingOrderIsReportedAndTheImageRestored) {
  struct Case {
    std::vector<int> bad;  // fields given the bad text "<n>?": rc 1, gc 2, bc 3, a 4, c 5, cutoff 6
    int reported;
  };
  // Reading order: rc, gc, bc, cutoff, a, c.
  const Case cases[] = {
      {{5}, 5},       {{1, 5}, 1}, {{2, 3}, 2},
      {{3, 6}, 3},    {{6, 4}, 6}, {{4, 5}, 4},
      {{6, 5}, 6},    {{2}, 2},    {{1, 2, 3, 4, 5, 6}, 1},
      {{4, 6, 5}, 6},
  };
  const TBitmap loaded =
      FromRows({{RGBColor(200, 170, 150), RGBColor(1, 2, 3)}}, TPixelFormat::pf24bit);
  for (const auto& c : cases) {
    for (bool coloring : {false, true}) {
      Workspace ws;
      ws.Install(loaded);
      RunDetection(ws, DetectionTexts{}, true);  // an earlier result on view
      ASSERT_FALSE(SamePixels(ws.WorkingBitmap(), loaded));
      DetectionTexts texts;
      std::string* fields[] = {&texts.rc, &texts.gc, &texts.bc, &texts.a, &texts.c, &texts.cutoff};
      for (int f : c.bad) *fields[f - 1] = BadText(f);
      EXPECT_THROW_MSG(RunDetection(ws, texts, coloring), EConvertError,
                       "''" + BadText(c.reported) + "'' は整数ではありません");
      EXPECT_TRUE(SamePixels(ws.WorkingBitmap(), loaded));
      EXPECT_TRUE(ws.WorkingBitmap().SharesStorageWith(ws.original.Bitmap()));
    }
  }
}

TEST(RunDetectionTest, WorkspaceWithoutAnImageStaysEmpty) {
  Workspace ws;
  RunDetection(ws, DetectionTexts{}, true);
  EXPECT_EQ(ws.WorkingBitmap().Width(), 0);
  EXPECT_EQ(ws.WorkingBitmap().Height(), 0);
  EXPECT_FALSE(ws.original.HasBitmap());
}

std::int32_t RandomParameter(std::mt19937& rng) {
  static const std::int32_t special[] = {0,         1,         -1,   2,       255,
                                         256,       1000,      2000, -1000,   5000000,
                                         INT32_MIN, INT32_MAX, -100, 1 << 20, -(1 << 24)};
  switch (rng() % 4) {
    case 0:
      return special[rng() % std::size(special)];
    case 1:
      return static_cast<std::int32_t>(rng() % 1201) - 600;
    case 2:
      return static_cast<std::int32_t>(rng() % 40001) - 20000;
    default:
      return static_cast<std::int32_t>(rng());
  }
}

// Random pixels of the stored rows, padding included; skin-like (components near each other,
// so that low levels and ties are common) or anything.
TBitmap RandomImage(std::mt19937& rng, int w, int h, TPixelFormat format, bool skin) {
  TBitmap bmp = TBitmap::Uninitialized(w, h, format);
  if (format == TPixelFormat::pf8bit) {
    // Colour and grey palettes of any length; indices past the end read black. Entries
    // may carry a top byte, which is not part of their colour.
    std::vector<TColor> pal(rng() % 257);
    const bool gray = rng() % 2 == 0;
    for (auto& e : pal) {
      e = gray ? GrayColor(static_cast<int>(rng() % 256)) : static_cast<TColor>(rng());
    }
    bmp.SetPalette(pal);
  }
  for (int y = 0; y < h; ++y) {
    std::uint8_t* row = bmp.MutableScanLine(y);
    for (std::size_t k = 0; k < bmp.Stride(); ++k) {
      row[k] = static_cast<std::uint8_t>(skin ? 140 + rng() % 40 : rng());
    }
  }
  return bmp;
}

// The row code against the one-pixel-at-a-time rules on one image, through Detect and
// through every instruction set the kernels are built for that this processor runs, with
// and without non-temporal stores, on one thread and (with inBandsToo) in bands on three,
// both when the bitmap shares its storage and when it does not. Whole stored rows are
// compared, the fourth byte of 32-bit pixels and the row padding included.
void ExpectEveryTargetFollowsTheRules(const TBitmap& original, const DetectionParams& p,
                                      bool inBandsToo = true) {
  TBitmap want = original;
  ModelDetect(want, p);
  const auto before = StoredBytes(original);

  TBitmap viaDetect = original;
  Detect(viaDetect, p);
  ExpectSameBitmap(viaDetect, want);

  for (const std::int64_t target : rows::Targets()) {
    SCOPED_TRACE(rows::TargetName(target));
    const rows::TargetPin pin(target);
    for (rows::Stream stream : {rows::Stream::kAlways, rows::Stream::kNever}) {
      // Bands of rows on three threads, as a large image gets, as well as one thread.
      for (const int threads : {1, 3}) {
        if (threads > 1 && !inBandsToo) continue;
        TBitmap shared = original;
        rows::DetectWith(shared, p, stream, threads);
        ExpectSameBitmap(shared, want);
        EXPECT_EQ(StoredBytes(original), before);
      }
    }
    for (const int threads : {1, 3}) {
      if (threads > 1 && !inBandsToo) continue;
      TBitmap alone = original;
      alone.Detach();
      rows::DetectWith(alone, p, rows::Stream::kBySize, threads);
      ExpectSameBitmap(alone, want);
    }
  }
}

TEST(DetectionTest, RowCodeMatchesThePerPixelRulesOnRandomImages) {
  ASSERT_FALSE(rows::Targets().empty());
  std::mt19937 rng(20261215);
  const TPixelFormat formats[] = {TPixelFormat::pf24bit, TPixelFormat::pf32bit,
                                  TPixelFormat::pf8bit};
  for (int round = 0; round < 1500; ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << round);
    const TPixelFormat format = formats[rng() % 3];
    // Narrow rows, and rows long enough for 64-pixel steps after an alignment head.
    const int w = rng() % 3 == 0 ? static_cast<int>(rng() % 260) : static_cast<int>(rng() % 20);
    const int h = static_cast<int>(rng() % 6);
    const TBitmap original = RandomImage(rng, w, h, format, rng() % 2 == 0);
    DetectionParams p;
    p.rc = RandomParameter(rng);
    p.gc = RandomParameter(rng);
    p.bc = RandomParameter(rng);
    p.cutoff = rng() % 2 == 0 ? static_cast<std::int32_t>(rng() % 260) - 2 : RandomParameter(rng);
    // The default, amplifications whose level is a straight line with halves (multiples
    // of 125), and anything.
    switch (rng() % 3) {
      case 0:
        p.a = 1000;
        break;
      case 1:
        p.a = 125 * (static_cast<std::int32_t>(rng() % 49) - 24);
        break;
      default:
        p.a = RandomParameter(rng);
    }
    p.c = rng() % 3 == 0 ? static_cast<std::int32_t>(rng() % 41) - 20 : RandomParameter(rng);
    p.coloring = rng() % 4 != 0;
    SCOPED_TRACE(::testing::Message()
                 << "w " << w << " h " << h << " bpp " << BytesPerPixel(format) << " rc " << p.rc
                 << " gc " << p.gc << " bc " << p.bc << " cutoff " << p.cutoff << " a " << p.a
                 << " c " << p.c << " coloring " << p.coloring);
    // Bands on every eighth round: each thread started costs an emulator (qemu-user) dearly.
    ExpectEveryTargetFollowsTheRules(original, p, round % 8 == 0);
    if (::testing::Test::HasFailure()) break;
  }
}

// The level table is applied as arithmetic where that reproduces it: an offset (the
// defaults' identity, a shift, a constant) or a straight line in 16-bit lanes, with or
// without halves to even; otherwise it is looked up. Each form on every instruction set
// against the one-pixel-at-a-time rules, on images that reach every spread.
TEST(DetectionTest, EveryFormOfTheLevelTableFollowsThePerPixelRules) {
  using Form = rows::ByteMap::Form;
  struct Case {
    std::int32_t a, c;
    Form form;
  };
  const Case cases[] = {
      {1000, 0, Form::kOffset},       // the defaults: level = max - min
      {1000, 20, Form::kOffset},      // shifted down
      {1000, -100, Form::kOffset},    // shifted up
      {1001, 0, Form::kOffset},       // the identity again, after rounding
      {0, 0, Form::kOffset},          // 0 everywhere
      {1000, -600, Form::kOffset},    // 255 everywhere
      {2000, 7, Form::kLine},         // slope 2, no rounding
      {1500, 0, Form::kLine},         // halves at every odd spread
      {1250, 3, Form::kLine},         // eighths
      {1000, 1, Form::kLine},         // every level halfway
      {-1000, 300, Form::kLine},      // falling
      {1100, 0, Form::kTable},        // tenths: no shift divides by them
      {5000000, 0, Form::kTable},     // the product wraps
      {INT32_MIN, -7, Form::kOffset}  // wraps to INT32_MIN everywhere: 0
  };
  std::mt19937 rng(125);
  const TBitmap any24 = RandomImage(rng, 300, 3, TPixelFormat::pf24bit, false);
  const TBitmap any32 = RandomImage(rng, 300, 3, TPixelFormat::pf32bit, false);
  const TBitmap skin24 = RandomImage(rng, 300, 3, TPixelFormat::pf24bit, true);
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "a " << c.a << " c " << c.c);
    DetectionParams p = Params(c.a, c.c, true);
    EXPECT_EQ(rows::MakeTables(any24, p).level.form, c.form);
    for (const TBitmap* image : {&any24, &any32, &skin24}) {
      p.cutoff = static_cast<std::int32_t>(rng() % 300) - 20;
      ExpectEveryTargetFollowsTheRules(*image, p);
    }
  }
}

// An 8-bit picture maps index to index: a grey palette (what a grayscale file decodes to)
// has spread 0 in every entry, so its whole table is one index, which the offset form
// fills in; a colour palette's is looked up.
TEST(DetectionTest, IndexTableOfAGrayPaletteIsOneIndexAndAColorOneIsLookedUp) {
  std::mt19937 rng(236);
  TBitmap gray = RandomImage(rng, 200, 2, TPixelFormat::pf8bit, false);
  std::vector<TColor> grays(236);
  for (std::size_t i = 0; i < grays.size(); ++i) grays[i] = GrayColor(static_cast<int>(i));
  gray.SetPalette(grays);
  TBitmap color = gray;
  color.SetPalette(std::vector<TColor>{255, 0xFF00, 0xFF0000, 0x808080, 0x102030});
  for (bool coloring : {false, true}) {
    SCOPED_TRACE(coloring);
    const DetectionParams p = Params(1000, 0, coloring);
    EXPECT_EQ(rows::MakeTables(gray, p).index.form, rows::ByteMap::Form::kOffset);
    EXPECT_EQ(rows::MakeTables(color, p).index.form, rows::ByteMap::Form::kTable);
    ExpectEveryTargetFollowsTheRules(gray, p);
    ExpectEveryTargetFollowsTheRules(color, p);
  }
}

}  // namespace
}  // namespace venule
