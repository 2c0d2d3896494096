// The emphasis methods: each for the property it exists for, on small pictures drawn in
// linear light and stored as a camera stores them (sRGB, 8 bits); the spread through the
// method choice is the detection itself; greyscale and degenerate pictures.
#include "venule/emphasis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "assertions.h"
#include "bitmaps.h"
#include "venule/auto_gain.h"
#include "venule/detection.h"

namespace venule {
namespace {

using test::GrayPalette;
using test::StoredBytes;

struct Linear {
  double r, g, b;
};

std::uint8_t Srgb(double v) {
  v = std::clamp(v, 0.0, 1.0);
  const double e = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
  return static_cast<std::uint8_t>(std::lround(255 * e));
}

// A 24-bit photo of the linear colours linear(x, y) times exposure.
TBitmap Photo(int w, int h, double exposure, const std::function<Linear(int, int)>& linear) {
  return test::PictureOf(w, h, TPixelFormat::pf24bit, [&](int x, int y) {
    const Linear c = linear(x, y);
    return RGBColor(Srgb(c.r * exposure), Srgb(c.g * exposure), Srgb(c.b * exposure));
  });
}

// Light skin under white light, and what a vein 1 mm deep leaves of it at its centre: red
// loses most, green a little, blue hardly anything.
constexpr Linear kSkin = {0.62, 0.46, 0.39};
constexpr Linear kVeinKeeps = {0.80, 0.96, 0.99};

// Skin with a soft vein-coloured feature of strength 0..1 where `feature` says.
std::function<Linear(int, int)> SkinWith(const std::function<double(int, int)>& feature) {
  return [feature](int x, int y) {
    const double f = feature(x, y);
    return Linear{kSkin.r * (1 - f * (1 - kVeinKeeps.r)), kSkin.g * (1 - f * (1 - kVeinKeeps.g)),
                  kSkin.b * (1 - f * (1 - kVeinKeeps.b))};
  };
}

double Mean(const std::vector<std::uint16_t>& v, int w, int x0, int y0, int x1, int y1) {
  double sum = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) sum += v[static_cast<std::size_t>(y * w + x)];
  }
  return sum / ((x1 - x0) * (y1 - y0));
}

TEST(EmphasisMethods, NamedOneByOneWithTheSpreadFirst) {
  const auto methods = EmphasisMethods();
  ASSERT_FALSE(methods.empty());
  EXPECT_EQ(methods[0].method, EmphasisMethod::kSpread);
  for (const EmphasisMethodInfo& info : methods) {
    EXPECT_EQ(EmphasisMethodNamed(info.name), info.method) << info.name;
    EXPECT_STREQ(InfoOf(info.method).name, info.name);
  }
  EXPECT_EQ(EmphasisMethodNamed("Spread"), std::nullopt);
  EXPECT_EQ(EmphasisMethodNamed(""), std::nullopt);
}

TEST(EmphasisSpread, ThroughTheMethodChoiceIsTheDetectionItself) {
  std::mt19937 rng(19);
  DetectionParams p;
  p.coloring = true;
  p.a = 1700;
  p.c = 12;
  for (const TPixelFormat format :
       {TPixelFormat::pf8bit, TPixelFormat::pf24bit, TPixelFormat::pf32bit}) {
    const TBitmap original = test::PictureOf(
        37, 23, format, [&](int, int) { return static_cast<TColor>(rng() & 0xFFFFFF); });
    TBitmap plain = original;
    Detect(plain, p);
    TBitmap chosen = original;
    Detect(chosen, p, EmphasisMethod::kSpread);
    EXPECT_EQ(StoredBytes(chosen), StoredBytes(plain)) << static_cast<int>(format);
    // The values are the spreads the detection reads.
    const std::vector<std::uint16_t> values = EmphasisValues(original, EmphasisMethod::kSpread);
    for (int y = 0; y < original.Height(); ++y) {
      for (int x = 0; x < original.Width(); ++x) {
        const TColor c = original.GetPixel(x, y);
        EXPECT_EQ(EmphasisLevelOf(values[static_cast<std::size_t>(y * 37 + x)], p.a, p.c),
                  EmphasisLevel(RedOf(c), GreenOf(c), BlueOf(c), p.a, p.c));
      }
    }
  }
}

// How far the method's value of the pixel's colour moves when one channel moves by one
// code: what the photo's own 8-bit rounding may do to it, summed over the channels.
int RoundingReach(TColor c, EmphasisMethod m) {
  std::vector<TColor> colors = {c};
  for (const int shift : {0, 8, 16}) {
    const int code = (c >> shift) & 0xFF;
    if (code < 255) colors.push_back(c + (1 << shift));
    if (code > 0) colors.push_back(c - (1 << shift));
  }
  const TBitmap row =
      test::PictureOf(static_cast<int>(colors.size()), 1, TPixelFormat::pf24bit,
                      [&](int x, int) { return colors[static_cast<std::size_t>(x)]; });
  const auto v = EmphasisValues(row, m);
  int reach = 1;
  for (const std::uint16_t x : v) reach += std::abs(static_cast<int>(x) - static_cast<int>(v[0]));
  return reach;
}

TEST(EmphasisHemoglobin, HalfTheLightLeavesTheValuesAsTheyWereWithinRounding) {
  // A vein across skin, photographed, then again with half the light.
  const auto scene =
      SkinWith([](int, int y) { return std::exp(-0.5 * (y - 20) * (y - 20) / 9.0); });
  const TBitmap bright = Photo(40, 40, 1.0, scene);
  const TBitmap dim = Photo(40, 40, 0.5, scene);
  const auto a = EmphasisValues(bright, EmphasisMethod::kHemoglobin);
  const auto b = EmphasisValues(dim, EmphasisMethod::kHemoglobin);
  for (int y = 0; y < 40; ++y) {
    const auto k = static_cast<std::size_t>(y * 40);
    EXPECT_LE(std::abs(a[k] - b[k]), RoundingReach(dim.GetPixel(0, y), EmphasisMethod::kHemoglobin))
        << "row " << y;
  }
  EXPECT_LT(Mean(b, 40, 0, 19, 40, 22), Mean(b, 40, 0, 0, 40, 8) - 50);  // the vein stays low
  // The spread of the same photos follows the light.
  const auto sa = EmphasisValues(bright, EmphasisMethod::kSpread);
  const auto sb = EmphasisValues(dim, EmphasisMethod::kSpread);
  EXPECT_LT(Mean(sb, 40, 0, 0, 40, 8), 0.85 * Mean(sa, 40, 0, 0, 40, 8));
}

TEST(EmphasisHemoglobin, SkinToneAloneDoesNotLookLikeAVein) {
  // More melanin lowers blue most and red least; a vein lowers red most.
  const auto values = [](double blueKeeps, double greenKeeps, double redKeeps) {
    const TBitmap photo = Photo(4, 4, 1.0, [&](int, int) {
      return Linear{kSkin.r * redKeeps, kSkin.g * greenKeeps, kSkin.b * blueKeeps};
    });
    return EmphasisValues(photo, EmphasisMethod::kHemoglobin)[0];
  };
  const int skin = values(1, 1, 1);
  const int tanned = values(0.70, 0.80, 0.87);
  const int vein = values(kVeinKeeps.b, kVeinKeeps.g, kVeinKeeps.r);
  EXPECT_LT(vein, skin - 20);
  EXPECT_GT(tanned, vein + 20);
}

// Skin with a soft dark line of vein width along y = 40 and, right of it, a round blotch of
// the same depth, under light that falls off twofold across the photo.
TBitmap LineAndBlotch() {
  const auto feature = [](int x, int y) {
    const double line = x < 100 ? std::exp(-0.5 * (y - 40) * (y - 40) / 9.0) : 0.0;
    const double d2 = (x - 140.0) * (x - 140.0) + (y - 40.0) * (y - 40.0);
    const double blotch = std::exp(-0.5 * d2 / 25.0);
    return std::max(line, blotch);
  };
  const auto skin = SkinWith(feature);
  return Photo(180, 80, 1.0, [&](int x, int y) {
    const Linear c = skin(x, y);
    const double light = std::pow(2.0, -x / 180.0);
    return Linear{c.r * light, c.g * light, c.b * light};
  });
}

TEST(EmphasisLines, ASoftDarkLineRanksBelowItsSurroundingsAndBelowABlotch) {
  const TBitmap photo = LineAndBlotch();
  const auto v = EmphasisValues(photo, EmphasisMethod::kLines);
  const auto at = [&](int x, int y) {
    return static_cast<int>(v[static_cast<std::size_t>(y * 180 + x)]);
  };
  int lineHighest = 0;
  for (int x = 20; x < 80; ++x) lineHighest = std::max(lineHighest, at(x, 40));
  int skinLowest = kMaxEmphasisValue;
  for (int y = 0; y < 80; ++y) {
    for (int x = 0; x < 180; ++x) {
      const bool nearLine = x < 110 && std::abs(y - 40) < 16;
      const bool nearBlotch = (x - 140) * (x - 140) + (y - 40) * (y - 40) < 20 * 20;
      if (!nearLine && !nearBlotch) skinLowest = std::min(skinLowest, at(x, y));
    }
  }
  EXPECT_LT(lineHighest, skinLowest);
  EXPECT_LT(lineHighest + 20, at(140, 40));
  // The haemoglobin values show the blotch as strongly as the line: the shape is what
  // tells them apart.
  const auto h = EmphasisValues(photo, EmphasisMethod::kHemoglobin);
  EXPECT_LE(std::abs(h[40 * 180 + 140] - h[40 * 180 + 50]),
            RoundingReach(photo.GetPixel(140, 40), EmphasisMethod::kHemoglobin));
}

TEST(EmphasisMethods, GreyscalePhotoIsRefusedByColourMethodsAndLeftAlone) {
  TBitmap gray = test::PictureOf(9, 7, TPixelFormat::pf8bit,
                                 [](int x, int y) { return GrayColor(20 * x + y); });
  const std::vector<std::uint8_t> before = StoredBytes(gray);
  for (const EmphasisMethodInfo& info : EmphasisMethods()) {
    if (!info.needsColor) {
      EXPECT_NO_THROW(EmphasisValues(gray, info.method));
      continue;
    }
    const std::string message =
        std::string("the ") + info.name + " method needs a colour photo; this one is greyscale";
    EXPECT_THROW_MSG(Detect(gray, DetectionParams{}, info.method), ENeedsColor, message);
    EXPECT_THROW_MSG(AutoGain(gray, info.method, 1000, 0), ENeedsColor, message);
    EXPECT_EQ(StoredBytes(gray), before) << info.name;
  }
  // A palette of colours (a photo shown on a 256-colour screen) is read through it.
  TBitmap colors =
      test::PictureOf(9, 7, TPixelFormat::pf8bit, [](int, int) { return GrayColor(0); });
  std::vector<TColor> pal = GrayPalette();
  pal[0] = RGBColor(200, 150, 120);
  colors.SetPalette(pal);
  const TBitmap direct = test::PictureOf(9, 7, TPixelFormat::pf24bit,
                                         [](int, int) { return RGBColor(200, 150, 120); });
  EXPECT_EQ(EmphasisValues(colors, EmphasisMethod::kHemoglobin),
            EmphasisValues(direct, EmphasisMethod::kHemoglobin));
}

TEST(EmphasisMethods, DegeneratePicturesGiveOneDefinedValuePerPixel) {
  struct Case {
    const char* what;
    int w, h;
    TColor color;
  };
  const std::vector<Case> cases = {
      {"one pixel", 1, 1, RGBColor(180, 120, 100)},
      {"1 x N", 1, 301, RGBColor(180, 120, 100)},
      {"N x 1", 301, 1, RGBColor(180, 120, 100)},
      {"a few pixels", 3, 2, RGBColor(180, 120, 100)},
      {"all white", 64, 48, RGBColor(255, 255, 255)},
      {"all black", 64, 48, RGBColor(0, 0, 0)},
      {"saturated red", 64, 48, RGBColor(255, 0, 0)},
      {"saturated blue", 64, 48, RGBColor(0, 0, 255)},
  };
  for (const EmphasisMethodInfo& info : EmphasisMethods()) {
    for (const Case& c : cases) {
      const TBitmap flat =
          test::PictureOf(c.w, c.h, TPixelFormat::pf24bit, [&](int, int) { return c.color; });
      const auto v = EmphasisValues(flat, info.method);
      ASSERT_EQ(v.size(), static_cast<std::size_t>(c.w * c.h)) << info.name << ", " << c.what;
      // A flat picture has nothing to tell its pixels apart.
      EXPECT_TRUE(std::all_of(v.begin(), v.end(), [&](std::uint16_t x) { return x == v[0]; }))
          << info.name << ", " << c.what;
      EXPECT_LE(v[0], kMaxEmphasisValue);
      TBitmap out = flat;
      Detect(out, DetectionParams{}, info.method);
      EXPECT_EQ(out.GetPixel(0, 0), GrayColor(EmphasisLevelOf(v[0], 1000, 0)))
          << info.name << ", " << c.what;
    }
    TBitmap empty;
    EXPECT_NO_THROW(Detect(empty, DetectionParams{}, info.method));
    EXPECT_TRUE(EmphasisValues(empty, info.method).empty());
  }
}

TEST(EmphasisMethods, LevelsAndColouringApplyToEveryMethodAsToTheSpread) {
  const TBitmap photo = LineAndBlotch();
  DetectionParams p;
  p.coloring = true;
  p.cutoff = 90;
  p.a = 1300;
  p.c = 40;
  p.rc = 10;
  p.gc = 200;
  p.bc = 30;
  for (const EmphasisMethodInfo& info : EmphasisMethods()) {
    for (const TPixelFormat format : {TPixelFormat::pf24bit, TPixelFormat::pf32bit}) {
      const TBitmap in = test::PictureOf(photo.Width(), photo.Height(), format,
                                         [&](int x, int y) { return photo.GetPixel(x, y); });
      const auto v = EmphasisValues(in, info.method);
      TBitmap out = in;
      Detect(out, p, info.method);
      for (int y = 0; y < in.Height(); ++y) {
        for (int x = 0; x < in.Width(); ++x) {
          const int level =
              EmphasisLevelOf(v[static_cast<std::size_t>(y * in.Width() + x)], p.a, p.c);
          const TColor expected = level <= p.cutoff ? RGBColor(10, 200, 30) : GrayColor(level);
          ASSERT_EQ(out.GetPixel(x, y), expected) << info.name << " at " << x << ", " << y;
        }
      }
      EXPECT_FALSE(out.SharesStorageWith(in));
    }
  }
}

TEST(EmphasisMethods, ValuesDoNotDependOnTheNumberOfThreads) {
  const TBitmap photo = LineAndBlotch();
  for (const EmphasisMethodInfo& info : EmphasisMethods()) {
    EXPECT_EQ(EmphasisValues(photo, info.method, 1), EmphasisValues(photo, info.method, 3))
        << info.name;
    TBitmap one = photo;
    TBitmap three = photo;
    Detect(one, DetectionParams{}, info.method, 1);
    Detect(three, DetectionParams{}, info.method, 3);
    EXPECT_EQ(StoredBytes(one), StoredBytes(three)) << info.name;
  }
}

// The reference is composed from two independent things: the photo, and the mask of what
// the detection coloured (its colouring colour is no grey, so a coloured pixel is told
// apart from every grey level).
// Cut-off 0 colours level 0 alone, which a stretched photo has too.
TEST(PaintColoring, PaintsWhatTheDetectionColoursOverThePhotoAndKeepsTheRest) {
  const TBitmap photo = LineAndBlotch();
  DetectionParams p{.rc = 250, .gc = 20, .bc = 240, .coloring = true};
  const TColor color = RGBColor(250, 20, 240);
  for (const EmphasisMethodInfo& info : EmphasisMethods()) {
    for (const auto& [format, cutoff] :
         {std::pair{TPixelFormat::pf24bit, 100}, std::pair{TPixelFormat::pf32bit, 100},
          std::pair{TPixelFormat::pf24bit, 0}}) {
      p.cutoff = cutoff;
      SCOPED_TRACE(std::string(info.name) + (format == TPixelFormat::pf32bit ? " 32" : " 24") +
                   " cut-off " + std::to_string(cutoff));
      // Stretched over the whole range, so the cut-off falls inside it for every method.
      const Gain gain = AutoGain(photo, info.method, 1000, 0);
      p.a = gain.a;
      p.c = gain.c;
      TBitmap in = test::PictureOf(photo.Width(), photo.Height(), format,
                                   [&](int x, int y) { return photo.GetPixel(x, y); });
      // Something in every fourth byte, which the overlay must keep as a detection does.
      if (format == TPixelFormat::pf32bit)
        for (int y = 0; y < in.Height(); ++y)
          for (int x = 0; x < in.Width(); ++x) in.MutableScanLine(y)[4 * x + 3] = 0x5A;
      TBitmap detected = in;
      Detect(detected, p, info.method);
      TBitmap expected = in;
      int painted = 0;
      for (int y = 0; y < in.Height(); ++y)
        for (int x = 0; x < in.Width(); ++x)
          if (detected.GetPixel(x, y) == color) {
            expected.SetPixel(x, y, color);
            ++painted;
          }
      // The fixture has pixels on both sides of the cut-off for every method.
      ASSERT_GT(painted, 0);
      ASSERT_LT(painted, in.Width() * in.Height());

      // One band, and bands on threads of their own.
      for (const int threads : {1, 3}) {
        TBitmap out = in;
        PaintColoring(out, p, info.method, threads);
        EXPECT_EQ(StoredBytes(out), StoredBytes(expected)) << threads << " threads";
        EXPECT_FALSE(out.SharesStorageWith(in));
      }

      // Colouring off paints nothing.
      TBitmap off = in;
      DetectionParams noColoring = p;
      noColoring.coloring = false;
      PaintColoring(off, noColoring, info.method);
      EXPECT_EQ(StoredBytes(off), StoredBytes(in));
    }
  }
}

TEST(PaintColoring, APaletteBitmapTakesTheColoursNearestEntry) {
  // A greyscale photo under the spread: every pixel's spread is 0, so at a cut-off of 0 or
  // more all of them are painted with the palette's grey nearest to the colour.
  const TBitmap gray = test::PictureOf(9, 7, TPixelFormat::pf8bit,
                                       [](int x, int y) { return GrayColor(20 * x + y); });
  const DetectionParams p{.rc = 200, .gc = 100, .bc = 0, .coloring = true};
  TBitmap out = gray;
  PaintColoring(out, p, EmphasisMethod::kSpread);
  TBitmap detected = gray;
  Detect(detected, p);
  EXPECT_EQ(StoredBytes(out), StoredBytes(detected));
  EXPECT_EQ(out.Palette(), gray.Palette());
  EXPECT_NE(out.GetPixel(0, 0), gray.GetPixel(0, 0));
}

TEST(RunDetectionWithChoices, AMethodThatNeedsColourLeavesBothImagesOfAGreyPhoto) {
  Workspace ws;
  ws.Install(test::PictureOf(9, 7, TPixelFormat::pf8bit,
                             [](int x, int y) { return GrayColor(20 * x + y); }));
  RunDetection(ws, DetectionTexts{}, false, DetectionChoices{});
  const std::vector<std::uint8_t> shown = StoredBytes(ws.working.Bitmap());
  const std::vector<std::uint8_t> original = StoredBytes(ws.original.Bitmap());
  ASSERT_NE(shown, original);
  for (const bool onPhoto : {false, true}) {
    EXPECT_THROW_MSG(RunDetection(ws, DetectionTexts{}, true, {EmphasisMethod::kLines, onPhoto}),
                     ENeedsColor, "the lines method needs a colour photo; this one is greyscale");
    EXPECT_EQ(StoredBytes(ws.working.Bitmap()), shown);
    EXPECT_EQ(StoredBytes(ws.original.Bitmap()), original);
  }
}

}  // namespace
}  // namespace venule

namespace venule {
namespace {

// The width at half depth of a dip below `level` in a profile: the run of entries around
// the deepest one that lie lower than half way down, with the crossings interpolated.
double WidthAtHalfDepth(const std::vector<double>& profile, double level) {
  const auto deepest = std::min_element(profile.begin(), profile.end()) - profile.begin();
  const double half = level - (level - profile[static_cast<std::size_t>(deepest)]) / 2;
  const auto crossing = [&](std::ptrdiff_t from, std::ptrdiff_t step) {
    std::ptrdiff_t i = from;
    while (i + step >= 0 && i + step < static_cast<std::ptrdiff_t>(profile.size()) &&
           profile[static_cast<std::size_t>(i + step)] < half)
      i += step;
    const double in = profile[static_cast<std::size_t>(i)];
    const double out = profile[static_cast<std::size_t>(i + step)];
    return static_cast<double>(i) + static_cast<double>(step) * (half - in) / (out - in);
  };
  return crossing(deepest, 1) - crossing(deepest, -1);
}

TEST(EmphasisLines, APictureLargerThanTheAnalysisGridKeepsTheLinesWidth) {
  // 1600 x 1200 and 2400 x 1800: grids of blocks 4 and 8 pixels a side. A vertical vein of
  // a few blocks' width, at a position that is not a block's edge.
  struct Case {
    int w, h;
    double sigma;
  };
  for (const Case& c : {Case{1600, 1200, 5.0}, Case{2400, 1800, 9.0}}) {
    // Named apart: a lambda may not capture a structured binding (clang 14).
    const int w = c.w;
    const int h = c.h;
    const double sigma = c.sigma;
    const double centre = w / 2.0 + 3.3;
    const TBitmap photo = Photo(w, h, 1.0, SkinWith([&](int x, int) {
                                  const double d = (x - centre) / sigma;
                                  return std::exp(-0.5 * d * d);
                                }));
    // Per pixel, the haemoglobin values show the width the photo gives the vein.
    const auto profile = [&](EmphasisMethod m) {
      const auto v = EmphasisValues(photo, m);
      std::vector<double> mean(static_cast<std::size_t>(w), 0.0);
      for (int y = h / 4; y < 3 * h / 4; ++y) {
        for (int x = 0; x < w; ++x)
          mean[static_cast<std::size_t>(x)] += v[static_cast<std::size_t>(y) * w + x];
      }
      for (double& m2 : mean) m2 /= h / 2;
      return mean;
    };
    const std::vector<double> in = profile(EmphasisMethod::kHemoglobin);
    const std::vector<double> out = profile(EmphasisMethod::kLines);
    const double inWidth = WidthAtHalfDepth(in, in[static_cast<std::size_t>(w / 8)]);
    const double outWidth = WidthAtHalfDepth(out, out[static_cast<std::size_t>(w / 8)]);
    // The line's own measure is as sharp as the photo; the plain contrast added to it, made
    // on the grid, widens the dip's shoulders a little.
    EXPECT_GT(outWidth, 0.8 * inWidth) << w << " x " << h;
    EXPECT_LT(outWidth, 1.35 * inWidth) << w << " x " << h;
    const auto lowest = std::min_element(out.begin(), out.end()) - out.begin();
    EXPECT_NEAR(static_cast<double>(lowest), centre, 4.0) << w << " x " << h;
    // Every row of the photo is the same, so every row of the values is: no row of blocks
    // shows.
    const auto v = EmphasisValues(photo, EmphasisMethod::kLines);
    for (int x = static_cast<int>(lowest) - 20; x <= static_cast<int>(lowest) + 20; ++x) {
      int least = kMaxEmphasisValue;
      int most = 0;
      for (int y = h / 8; y < 7 * h / 8; ++y) {
        least = std::min<int>(least, v[static_cast<std::size_t>(y) * w + x]);
        most = std::max<int>(most, v[static_cast<std::size_t>(y) * w + x]);
      }
      EXPECT_LE(most - least, 1) << w << " x " << h << ", column " << x;
    }
  }
}

// Flat pictures of one colour against the values the methods document (README, "Emphasis
// methods": worked out by hand from the definitions there, to the whole number).
TEST(EmphasisMethods, FlatColoursGiveTheDocumentedValues) {
  struct Case {
    TColor color;
    int hemoglobin;
    int lines;
  };
  const std::vector<Case> cases = {
      {RGBColor(206, 181, 168), 305, 300},  // light skin
      {RGBColor(225, 195, 180), 326, 300},
      {RGBColor(185, 160, 150), 344, 300},
      {RGBColor(235, 205, 190), 318, 300},
      {RGBColor(215, 185, 170), 334, 300},
      {RGBColor(200, 150, 120), 452, 300},  // tanned
      {RGBColor(230, 190, 170), 385, 300},
      {RGBColor(60, 45, 40), 503, 300},     // very dark skin
      {RGBColor(180, 120, 100), 510, 300},  // beyond the scale: clamped
      // No skin at all: the skin's level where the photo shows none.
      {RGBColor(255, 255, 255), 300, 300},
      {RGBColor(128, 128, 128), 300, 300},
      {RGBColor(0, 0, 0), 300, 300},
      {RGBColor(90, 120, 200), 300, 300},
  };
  for (const Case& c : cases) {
    const TBitmap flat =
        test::PictureOf(40, 30, TPixelFormat::pf24bit, [&](int, int) { return c.color; });
    EXPECT_EQ(EmphasisValues(flat, EmphasisMethod::kHemoglobin)[0], c.hemoglobin)
        << std::hex << c.color;
    EXPECT_EQ(EmphasisValues(flat, EmphasisMethod::kLines)[0], c.lines) << std::hex << c.color;
  }
}

TEST(EmphasisLines, SkinPalerThanAroundRisesOnlyALittleAboveTheSkinsLevel) {
  // Skin with a wide band of less blood than around it: the opposite of a vein. Its values
  // rise above the skin's level of 300 by at most the documented 15.
  const TBitmap photo = Photo(200, 120, 1.0, [](int x, int) {
    const double pale = std::abs(x - 100) < 12 ? 1.0 : 0.0;
    return Linear{kSkin.r, kSkin.g * (1 + 0.2 * pale), kSkin.b * (1 + 0.1 * pale)};
  });
  const auto v = EmphasisValues(photo, EmphasisMethod::kLines);
  int highest = 0;
  for (const std::uint16_t x : v) highest = std::max<int>(highest, x);
  EXPECT_GT(highest, 305);
  EXPECT_LE(highest, 315);
  EXPECT_EQ(v[60 * 200 + 5], 300);  // far from the band
}

TEST(EmphasisMethods, PhotosWithoutSkinGiveTheSkinsLevelAndNothingToStretch) {
  struct Case {
    const char* what;
    std::function<TColor(int, int)> color;
  };
  std::mt19937 rng(5);
  const auto noisy = [&rng](int r, int g, int b) {
    return [&rng, r, g, b](int, int) {
      const auto n = [&](int v) { return std::clamp(v + static_cast<int>(rng() % 7) - 3, 0, 255); };
      return RGBColor(n(r), n(g), n(b));
    };
  };
  const std::vector<Case> cases = {
      {"a white wall", noisy(240, 240, 236)}, {"a grey wall", noisy(120, 121, 119)},
      {"a blue wall", noisy(80, 110, 190)},   {"a dark room", noisy(6, 5, 4)},
      {"saturated", noisy(255, 255, 255)},
  };
  for (const EmphasisMethod method : {EmphasisMethod::kHemoglobin, EmphasisMethod::kLines}) {
    for (const Case& c : cases) {
      const TBitmap photo = test::PictureOf(640, 480, TPixelFormat::pf24bit, c.color);
      const auto v = EmphasisValues(photo, method);
      EXPECT_TRUE(std::all_of(v.begin(), v.end(), [](std::uint16_t x) { return x == 300; }))
          << InfoOf(method).name << ", " << c.what;
      const Gain gain = AutoGain(photo, method, 1234, 5);
      EXPECT_EQ(gain.pair, Gain::Pair::kKeptFlat) << InfoOf(method).name << ", " << c.what;
      EXPECT_EQ(gain.a, 1234);
    }
    // All skin (a close-up) with a vein across it: the vein is below the skin.
    const TBitmap closeUp =
        Photo(640, 480, 1.0,
              SkinWith([](int, int y) { return std::exp(-0.5 * (y - 240) * (y - 240) / 64.0); }));
    const auto v = EmphasisValues(closeUp, method);
    EXPECT_LT(Mean(v, 640, 0, 236, 640, 244) + 30, Mean(v, 640, 0, 0, 640, 100))
        << InfoOf(method).name;
  }
}

// The one call venule-batch --auto makes against the two steps the window takes: the same
// pair and the same bytes, over areas that are the whole picture, a part of it, the rows a
// damaged photo decoded whole (the rest flat grey, as the decoder leaves it), one past the
// picture's edges and none at all, and over pictures whose pair is kept.
TEST(DetectWithAutoGain, GivesThePairAndBytesOfAutoGainThenDetect) {
  const TBitmap photo = LineAndBlotch();
  const int w = photo.Width();
  const int h = photo.Height();
  TBitmap damaged = photo;
  for (int y = 50; y < h; ++y)
    for (int x = 0; x < w; ++x) damaged.SetPixel(x, y, GrayColor(128));
  TBitmap wide = test::PictureOf(w, h, TPixelFormat::pf32bit,
                                 [&](int x, int y) { return photo.GetPixel(x, y); });
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) wide.MutableScanLine(y)[4 * x + 3] = 0x5A;
  const TBitmap blueWall = test::PictureOf(64, 48, TPixelFormat::pf24bit, [](int x, int y) {
    return RGBColor(80 + (x * 7 + y * 3) % 5, 110, 190 + (x + y) % 3);
  });
  const TBitmap flat = test::PictureOf(40, 30, TPixelFormat::pf24bit,
                                       [](int, int) { return RGBColor(180, 120, 100); });
  using P = Gain::Pair;
  struct Case {
    const char* what;
    const TBitmap& bmp;
    PixelRect area;
    std::vector<EmphasisMethod> methods;
    P pair;
  };
  const std::vector<EmphasisMethod> all = {EmphasisMethod::kSpread, EmphasisMethod::kHemoglobin,
                                           EmphasisMethod::kLines};
  const std::vector<EmphasisMethod> colour = {EmphasisMethod::kHemoglobin, EmphasisMethod::kLines};
  const std::vector<Case> cases = {
      {"whole picture", photo, {0, 0, w, h}, all, P::kChosen},
      {"an area inside", photo, {30, 20, 90, 40}, all, P::kChosen},
      {"a damaged photo's intact rows", damaged, {0, 0, w, 50}, all, P::kChosen},
      {"an area past the edges", photo, {-10, -5, w + 40, h + 9}, all, P::kChosen},
      {"no area", photo, {w, 0, 5, h}, all, P::kKeptNoPixels},
      {"32-bit, fourth byte kept", wide, {10, 0, 150, h}, all, P::kChosen},
      {"no skin", blueWall, {0, 0, 64, 48}, colour, P::kKeptFlat},
      {"one colour", flat, {0, 0, 40, 30}, all, P::kKeptFlat},
  };
  for (const Case& c : cases) {
    for (const EmphasisMethod method : c.methods) {
      SCOPED_TRACE(std::string(InfoOf(method).name) + ", " + c.what);
      DetectionParams p{.rc = 250, .gc = 20, .bc = 240, .coloring = true};
      p.a = 1234;
      p.c = 5;
      p.cutoff = 40;
      const Gain twoSteps = AutoGain(c.bmp, method, c.area, p.a, p.c);
      DetectionParams used = p;
      used.a = twoSteps.a;
      used.c = twoSteps.c;
      TBitmap expected = c.bmp;
      Detect(expected, used, method);
      for (const int threads : {1, 3}) {
        TBitmap got = c.bmp;
        const Gain gain = DetectWithAutoGain(got, p, method, c.area, threads);
        EXPECT_EQ(gain.pair, c.pair);
        EXPECT_EQ(gain.pair, twoSteps.pair);
        EXPECT_EQ(gain.a, twoSteps.a);
        EXPECT_EQ(gain.c, twoSteps.c);
        EXPECT_EQ(gain.flatValue, twoSteps.flatValue);
        EXPECT_EQ(StoredBytes(got), StoredBytes(expected)) << threads << " threads";
      }
    }
  }
  // A greyscale photo: the spread stretches nothing, the colour methods refuse it untouched.
  TBitmap gray = test::PictureOf(9, 7, TPixelFormat::pf8bit,
                                 [](int x, int y) { return GrayColor(20 * x + y); });
  const std::vector<std::uint8_t> before = StoredBytes(gray);
  for (const EmphasisMethod method : colour) {
    EXPECT_THROW(DetectWithAutoGain(gray, DetectionParams{}, method, {0, 0, 9, 7}), ENeedsColor);
    EXPECT_EQ(StoredBytes(gray), before);
  }
  TBitmap graySpread = gray;
  Detect(graySpread, DetectionParams{}, EmphasisMethod::kSpread);
  EXPECT_EQ(DetectWithAutoGain(gray, DetectionParams{}, EmphasisMethod::kSpread, {0, 0, 9, 7}).pair,
            P::kKeptFlat);
  EXPECT_EQ(StoredBytes(gray), StoredBytes(graySpread));
  TBitmap empty;
  for (const EmphasisMethod method : all)
    EXPECT_EQ(DetectWithAutoGain(empty, DetectionParams{}, method, {0, 0, 0, 0}).pair,
              P::kKeptNoPixels);
}

}  // namespace
}  // namespace venule
