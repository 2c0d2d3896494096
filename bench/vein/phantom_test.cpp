// The phantom generator: its masks say where its pictures show veins, and a seed gives the
// same photo every time.
#include "vein/phantom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "bitmaps.h"
#include "vein/skin_optics.h"

namespace venule::phantom {
namespace {

// Flat light, no texture, highlight, noise or JPEG: only the veins change the skin.
Params Plain(double melanin, double depthMm, std::uint64_t seed) {
  Params p;
  p.seed = seed;
  p.width = 200;
  p.height = 150;
  p.mmPerPixel = 0.3;
  p.skin.melanin = melanin;
  p.veinDepthMm = depthMm;
  p.limbShading = false;
  p.texture = false;
  p.highlight = false;
  p.tint = 0;
  p.scene = 0;
  p.hair = false;
  p.ridges = false;
  p.creases = false;
  p.ink = false;
  p.streaks = false;
  p.fullWell = 0;
  p.jpegQuality = 0;
  return p;
}

TEST(Phantom, EveryVeinCorePixelIsDarkerInRedThanTheSkinAroundIt) {
  struct Case {
    double melanin, depth;
    std::uint64_t seed;
  };
  const std::vector<Case> cases = {
      {0.02, 0.5, 1}, {0.02, 3.0, 2}, {0.09, 1.5, 3}, {0.22, 1.0, 4}, {0.22, 3.0, 5}};
  for (const Case& c : cases) {
    const Phantom ph = Render(Plain(c.melanin, c.depth, c.seed));
    const int w = ph.params.width;
    const int h = ph.params.height;
    const int reach = static_cast<int>(kNearMm / ph.params.mmPerPixel);
    const auto red = [&](int x, int y) {
      return ph.clean[3 * static_cast<std::size_t>(y * w + x)];
    };
    const auto label = [&](int x, int y) { return ph.label[static_cast<std::size_t>(y * w + x)]; };
    int cores = 0;
    int checked = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        if (label(x, y) != kVeinCore) continue;
        ++cores;
        const float vein = red(x, y);
        for (int v = std::max(0, y - reach); v < std::min(h, y + reach + 1); ++v) {
          for (int u = std::max(0, x - reach); u < std::min(w, x + reach + 1); ++u) {
            if (label(u, v) != kSkin) continue;
            ++checked;
            ASSERT_LT(vein, red(u, v))
                << "melanin " << c.melanin << ", depth " << c.depth << ": vein at " << x << "," << y
                << ", skin at " << u << "," << v;
          }
        }
      }
    }
    EXPECT_GT(cores, 100) << c.melanin << ", " << c.depth;
    EXPECT_GT(checked, 1000) << c.melanin << ", " << c.depth;
  }
}

TEST(Phantom, TheSeedDecidesThePhotoBitForBit) {
  Params p;
  p.width = 160;
  p.height = 120;
  p.seed = 7;
  const Phantom a = Render(p);
  const Phantom b = Render(p);
  EXPECT_EQ(test::StoredBytes(a.photo), test::StoredBytes(b.photo));
  EXPECT_EQ(a.label, b.label);
  p.seed = 8;
  EXPECT_NE(test::StoredBytes(Render(p).photo), test::StoredBytes(a.photo));
}

// Cells of the Monte Carlo table of a vein under an 80 um epidermis (../shared/vein-optics.md):
// the drop of linear reflectance above the vein's centre, per cent, red, green, blue.
struct Cell {
  double melanin, diameterMm, depthMm;
  Rgb percent;
  double tolerance = 0.2;
};
const std::vector<Cell> kMonteCarlo = {
    {0.02, 1, 0.5, {25.59, 14.76, 7.79}},
    {0.02, 2, 1, {12.07, 3.49, 1.05}},
    {0.02, 4, 1, {14.23, 4.10, 1.24}},
    {0.02, 1, 2, {1.86, 0.25, 0.02}},
    {0.02, 4, 3, {0.81, 0.08, 0.00}},
    {0.22, 2, 0.5, {28.84, 16.04, 5.21}},
    {0.22, 1, 1, {8.45, 2.89, 0.53}},
    {0.22, 4, 1, {12.79, 4.17, 0.77}},
    // Dark skin and deep veins: the model's red is a fifth above the table's.
    {0.22, 2, 2, {2.25, 0.41, 0.01}, 0.25},
};

Skin MonteCarloSkin(double melanin) {
  Skin s;
  s.melanin = melanin;
  s.epidermisCm = 0.008;
  s.blood = 0.01;
  s.saturation = 0.75;
  return s;
}

// Within 20 % of the table where the contrast is at least 0.5 %; below that a few hundredths
// of a per cent, which no photo shows.
void ExpectNearTable(double ours, double table, const std::string& what, double tolerance = 0.2) {
  if (table >= 0.5) {
    EXPECT_NEAR(ours / table, 1.0, tolerance)
        << what << ": " << ours << " % against " << table << " %";
  } else {
    EXPECT_NEAR(ours, table, 0.15) << what;
  }
}

TEST(SkinOptics, VeinContrastAgreesWithTheMonteCarloTable) {
  for (const Cell& c : kMonteCarlo) {
    const Rgb ours = VeinContrast(MonteCarloSkin(c.melanin), c.depthMm, c.diameterMm);
    for (std::size_t b = 0; b < 3; ++b) {
      ExpectNearTable(100 * ours[b], c.percent[b],
                      "melanin " + std::to_string(c.melanin) + ", " + std::to_string(c.diameterMm) +
                          " mm wide, " + std::to_string(c.depthMm) + " mm deep, band " +
                          std::to_string(b),
                      c.tolerance);
    }
  }
}

TEST(SkinOptics, SkinReflectanceAgreesWithTheMonteCarloSkin) {
  const std::vector<std::pair<double, Rgb>> skins = {{0.02, {0.342, 0.249, 0.228}},
                                                     {0.22, {0.067, 0.030, 0.014}}};
  for (const auto& [melanin, table] : skins) {
    const Rgb ours = Band(Reflectance(MonteCarloSkin(melanin)));
    for (std::size_t b = 0; b < 3; ++b) {
      EXPECT_NEAR(ours[b] / table[b], 1.0, melanin < 0.1 ? 0.15 : 0.35)
          << "melanin " << melanin << ", band " << b << ": " << ours[b];
    }
  }
}

// The photo itself: the red drop at a vein's core in the rendered linear values is the
// optics' (within what neighbouring veins' shadows add), and so near the table's.
TEST(Phantom, RenderedVeinsKeepTheContrastOfTheOptics) {
  for (const Cell& c : {kMonteCarlo[1], kMonteCarlo[6]}) {
    Params p = Plain(c.melanin, c.depthMm, 11);
    p.skin = MonteCarloSkin(c.melanin);
    p.minVeinMm = p.maxVeinMm = c.diameterMm;
    // 60 x 45 mm: few veins cross each other or lie in each other's shadow.
    p.width = 600;
    p.height = 450;
    p.mmPerPixel = 0.1;
    const Phantom ph = Render(p);
    float skin = 0;
    std::vector<float> cores;
    for (std::size_t k = 0; k < ph.label.size(); ++k) {
      if (ph.scoreMask[k] == kScoreFar) skin = std::max(skin, ph.clean[3 * k]);
      if (ph.scoreMask[k] == kScoreCore) cores.push_back(ph.clean[3 * k]);
    }
    ASSERT_GT(skin, 0);
    ASSERT_GT(cores.size(), 100u);
    // The median core pixel: a few per cent short of the centre line's loss, and not one of
    // the few where two veins cross and their losses add up.
    std::sort(cores.begin(), cores.end());
    const float vein = cores[cores.size() / 2];
    const double rendered = 1 - vein / skin;
    const double optics = VeinContrast(p.skin, c.depthMm, c.diameterMm)[0];
    EXPECT_NEAR(rendered / optics, 1.0, 0.15) << rendered << " against " << optics;
    ExpectNearTable(100 * rendered, c.percent[0], "rendered", 0.3);
  }
}

TEST(Phantom, ExportLabelsFollowTheDistanceToTheVeinAndTheLimb) {
  Params p = Plain(0.05, 1.0, 3);
  p.scene = 2;  // fingers, with background between them
  const Phantom ph = Render(p);
  int counts[256] = {};
  for (std::size_t k = 0; k < ph.scoreMask.size(); ++k) {
    ++counts[ph.scoreMask[k]];
    // Off the limb is background whatever the distance to a vein; a vein's core is a vein's.
    if (ph.label[k] == kBackground) {
      EXPECT_EQ(ph.scoreMask[k], kScoreBackground);
    }
    if (ph.scoreMask[k] == kScoreCore) {
      EXPECT_EQ(ph.label[k], kVeinCore);
    }
  }
  for (const int label : {kScoreBackground, kScoreFar, kScoreNear, kScoreCore, kScoreNone})
    EXPECT_GT(counts[label], 50) << label;
  EXPECT_EQ(counts[0] + counts[1] + counts[2] + counts[3] + counts[255],
            static_cast<int>(ph.scoreMask.size()));
}

}  // namespace
}  // namespace venule::phantom
