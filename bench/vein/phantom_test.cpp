// The phantom generator: its masks say where its pictures show veins, and a seed gives the
// same photo every time.
#include "vein/phantom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "bitmaps.h"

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

}  // namespace
}  // namespace venule::phantom
