// The skin mask, and the methods that read what a vein is on a real photo: the built-in
// sample, whose background (white, between the fingers and around the hands) was marked by
// hand once (fixtures/hands-896x942.background.pbm, 1 = background).
#include "skin_mask.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bitmaps.h"
#include "test_support.h"
#include "venule/bmp_reader.h"
#include "venule/emphasis.h"

namespace venule {
namespace {

using emphasis::FindSkin;
using emphasis::IsSkinColor;

TEST(SkinColor, SkinTonesAreSkinAndWallsAreNot) {
  struct Case {
    const char* what;
    int r, g, b;
    bool skin;
  };
  const std::vector<Case> cases = {
      {"light skin", 206, 181, 168, true},
      {"the sample's back of the hand", 222, 180, 160, true},
      {"tanned skin", 200, 150, 120, true},
      {"dark skin", 100, 70, 50, true},
      {"very dark skin", 60, 45, 40, true},
      {"skin in shadow", 90, 60, 45, true},
      {"white", 255, 255, 255, false},
      {"the sample's background", 244, 243, 241, false},
      {"mid grey", 128, 128, 128, false},
      {"black", 0, 0, 0, false},
      {"near black brown", 20, 12, 8, false},
      {"blue wall", 90, 120, 200, false},
      {"green wall", 110, 170, 100, false},
      {"purple wall", 150, 90, 170, false},
      {"saturated red", 255, 0, 0, false},
      {"yellow wall", 230, 220, 90, false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsSkinColor(c.r, c.g, c.b), c.skin) << c.what;
}

// A hand-like picture: skin with two fingers reaching up, a gap of background `gap` pixels
// wide between them open to the top edge, a small spot of blue ink on the skin and the background
// white around.
TBitmap Fingers(int gap) {
  return test::PictureOf(160, 120, TPixelFormat::pf24bit, [gap](int x, int y) {
    const TColor skin = RGBColor(210, 165, 145);
    const TColor white = RGBColor(245, 244, 242);
    if (x < 20 || x >= 140) return white;
    if (y < 60 && x >= 80 - gap / 2 && x < 80 - gap / 2 + gap) return white;
    if ((x - 50) * (x - 50) + (y - 90) * (y - 90) < 9) return RGBColor(60, 70, 140);
    return skin;
  });
}

TEST(SkinMask, TheGapBetweenFingersStaysBackgroundAndAnInkSpotIsFilled) {
  for (const int gap : {2, 4, 8}) {
    const TBitmap photo = Fingers(gap);
    const emphasis::SkinMask mask = FindSkin(photo);
    ASSERT_EQ(mask.Block(), 1);
    EXPECT_FALSE(mask.IsSkin(5, 60)) << "beside the hand, gap " << gap;
    EXPECT_TRUE(mask.IsSkin(50, 90)) << "the ink spot, gap " << gap;
    EXPECT_TRUE(mask.IsSkin(40, 30)) << "a finger, gap " << gap;
    // Per pixel, through the weights a method reads: the gap is no skin along its length.
    std::vector<float> weights(160);
    const emphasis::PixelSource source(photo);
    for (const int y : {10, 30, 50}) {
      mask.Row(source, photo.ScanLine(y), y, 160, weights.data());
      EXPECT_EQ(weights[80], 0.0f) << "gap " << gap << ", row " << y;
      EXPECT_EQ(weights[40], 1.0f) << "gap " << gap << ", row " << y;
    }
  }
}

TEST(SkinMask, AllSkinIsSkinEverywhereAndAWallHasNone) {
  const TBitmap closeUp = test::PictureOf(90, 70, TPixelFormat::pf24bit, [](int x, int y) {
    return RGBColor(200 + x % 7, 150 + y % 5, 125);
  });
  EXPECT_TRUE(FindSkin(closeUp).All());
  // A wall with a few skin-coloured specks: too little skin to be a limb.
  const TBitmap wall = test::PictureOf(200, 150, TPixelFormat::pf24bit, [](int x, int y) {
    return (x / 3 == 20 && y / 3 == 20) ? RGBColor(210, 165, 145) : RGBColor(240, 240, 238);
  });
  EXPECT_TRUE(FindSkin(wall).None());
}

// A vein under light skin, its colour near grey, runs the picture's whole height, so it is no
// hole to fill: it joins the skin beside it. A black line beside the skin and a grey one in
// the background far from it stay background.
TEST(SkinMask, ADarkerNearGreyVeinNextToSkinJoinsItButBlackAndFarGreyDoNot) {
  const TColor vein = RGBColor(150, 147, 144);
  ASSERT_FALSE(IsSkinColor(RedOf(vein), GreenOf(vein), BlueOf(vein)));
  const TBitmap photo = test::PictureOf(160, 120, TPixelFormat::pf24bit, [&](int x, int) {
    if (x >= 4 && x < 8) return vein;
    if (x < 20 || x >= 140) return RGBColor(245, 244, 242);
    if (x >= 60 && x < 64) return vein;
    if (x >= 100 && x < 104) return RGBColor(40, 40, 40);
    return RGBColor(215, 170, 150);
  });
  const emphasis::SkinMask mask = FindSkin(photo);
  ASSERT_EQ(mask.Block(), 1);
  for (const int y : {0, 60, 119}) {
    EXPECT_TRUE(mask.IsSkin(61, y)) << "the vein, row " << y;
    EXPECT_FALSE(mask.IsSkin(101, y)) << "the black line, row " << y;
    EXPECT_FALSE(mask.IsSkin(5, y)) << "the grey line off the skin, row " << y;
    EXPECT_TRUE(mask.IsSkin(80, y)) << "the skin, row " << y;
  }
}

// The background fixture: true where the sample shows no skin.
std::vector<bool> SampleBackground(int& w, int& h) {
  const test::Bytes file =
      test::ReadFile(VENULE_SOURCE_DIR "/imaging/tests/fixtures/hands-896x942.background.pbm");
  std::size_t at = 0;
  int fields = 0;
  int values[2] = {};
  // "P4", comments, width, height, then one whitespace byte and the rows of bits.
  while (fields < 3) {
    while (std::isspace(file.at(at))) ++at;
    if (file.at(at) == '#') {
      while (file.at(at) != '\n') ++at;
      continue;
    }
    std::string word;
    while (!std::isspace(file.at(at))) word += static_cast<char>(file.at(at++));
    if (fields > 0) values[fields - 1] = std::stoi(word);
    ++fields;
  }
  ++at;
  w = values[0];
  h = values[1];
  const std::size_t rowBytes = (static_cast<std::size_t>(w) + 7) / 8;
  std::vector<bool> background(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const std::uint8_t byte = file.at(at + static_cast<std::size_t>(y) * rowBytes + x / 8);
      background[static_cast<std::size_t>(y * w + x)] = (byte >> (7 - x % 8)) & 1;
    }
  }
  return background;
}

// Background pixels farther than `reach` pixels from any skin pixel.
std::vector<bool> FarFromSkin(const std::vector<bool>& background, int w, int h, int reach) {
  std::vector<bool> far(background.size(), false);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (!background[static_cast<std::size_t>(y * w + x)]) continue;
      bool near = false;
      for (int dy = -reach; dy <= reach && !near; ++dy) {
        for (int dx = -reach; dx <= reach && !near; ++dx) {
          const int nx = x + dx;
          const int ny = y + dy;
          if (dx * dx + dy * dy > reach * reach || nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
          near = !background[static_cast<std::size_t>(ny * w + nx)];
        }
      }
      far[static_cast<std::size_t>(y * w + x)] = !near;
    }
  }
  return far;
}

TEST(EmphasisOnTheSample, TheDarkestPixelsLieOnTheHandsNotOnTheBackground) {
  const TBitmap sample =
      ReadBmp24(test::ReadFile(VENULE_SOURCE_DIR "/resources/sample/hands-896x942.bmp"));
  int w = 0;
  int h = 0;
  const std::vector<bool> background = SampleBackground(w, h);
  ASSERT_EQ(w, sample.Width());
  ASSERT_EQ(h, sample.Height());
  const std::vector<bool> far = FarFromSkin(background, w, h, 8);
  const auto shareFar = [&](EmphasisMethod method) {
    const std::vector<std::uint16_t> v = EmphasisValues(sample, method);
    std::vector<std::uint16_t> sorted = v;
    const auto k = sorted.size() / 50;  // the darkest 2 %, every pixel tied with the last
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(k), sorted.end());
    const std::uint16_t darkest = sorted[k];
    std::size_t dark = 0;
    std::size_t onFar = 0;
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (v[i] > darkest) continue;
      ++dark;
      onFar += far[i] ? 1 : 0;
    }
    return static_cast<double>(onFar) / static_cast<double>(dark);
  };
  EXPECT_LE(shareFar(EmphasisMethod::kHemoglobin), 0.05);
  EXPECT_LE(shareFar(EmphasisMethod::kLines), 0.05);
  // The spread, which reads colourfulness alone, is darkest on the white background: the
  // fixture and the measure can tell.
  EXPECT_GT(shareFar(EmphasisMethod::kSpread), 0.5);
}

}  // namespace
}  // namespace venule
