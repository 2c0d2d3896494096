// The automatic amplification and lower cut-off: the rule on a histogram of values, and the
// values it is given for each method.
#include "venule/auto_gain.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "venule/bitmap.h"

namespace venule {
namespace {

EmphasisHistogram Histogram(const std::vector<std::pair<int, std::uint64_t>>& counts) {
  EmphasisHistogram h{};
  for (const auto& [value, n] : counts) h[static_cast<std::size_t>(value)] += n;
  return h;
}

TEST(AutoGain, PairSaturatesTheLowestAndHighestPointThreeFivePercent) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, std::uint64_t>> counts;
    std::int32_t a, c;
    Gain::Pair pair;
  };
  using K = Gain::Pair;
  const std::vector<Case> cases = {
      // 10000 pixels: k = 35, so the 36th from each end decides.
      {"36 at each end", {{10, 36}, {100, 9928}, {300, 36}}, 1759, 10, K::kChosen},
      {"35 at each end", {{10, 35}, {100, 9930}, {300, 35}}, 1000, 0, K::kKeptFlat},
      {"one pixel short of 0.35 % above", {{10, 36}, {100, 9929}, {300, 35}}, 5667, 10, K::kChosen},
      {"full range", {{0, 500}, {510, 500}}, 1000, 0, K::kChosen},
      {"narrowest stretch", {{200, 500}, {202, 500}}, 255000, 200, K::kChosen},
      {"odd values, as methods other than the spread give",
       {{201, 500}, {202, 500}},
       510000,
       201,
       K::kChosen},
      {"three pixels: the extremes", {{0, 1}, {50, 1}, {200, 1}}, 2550, 0, K::kChosen},
      {"grey picture", {{0, 12345}}, 1000, 0, K::kKeptFlat},
      {"no pixels", {}, 1000, 0, K::kKeptNoPixels},
  };
  for (const Case& c : cases) {
    const Gain g = ChooseGain(Histogram(c.counts), 1000, 0);
    EXPECT_EQ(g.a, c.a) << c.what;
    EXPECT_EQ(g.c, c.c) << c.what;
    EXPECT_EQ(g.pair, c.pair) << c.what;
  }
  const Gain gray = ChooseGain(Histogram({{100, 100}}), 1700, -6);
  EXPECT_EQ(gray.a, 1700);
  EXPECT_EQ(gray.c, -6);
  EXPECT_EQ(gray.pair, Gain::Pair::kKeptFlat);
  EXPECT_EQ(gray.flatValue, 100);
}

TEST(AutoGain, SpreadsAreCountedFromPixelReads) {
  for (const TPixelFormat format : {TPixelFormat::pf24bit, TPixelFormat::pf32bit}) {
    TBitmap bmp(3, 2, format);
    bmp.SetPixel(0, 0, 0x000000);  // spread 0
    bmp.SetPixel(1, 0, 0x0000FF);  // red 255: spread 510
    bmp.SetPixel(2, 0, 0x3C5A78);  // 120, 90, 60: spread 120
    bmp.SetPixel(0, 1, 0x785A3C);  // 60, 90, 120: spread 120
    bmp.SetPixel(1, 1, 0x808080);  // spread 0
    bmp.SetPixel(2, 1, 0x00FF00);  // green 255: spread 510
    EmphasisHistogram expected{};
    expected[0] = 2;
    expected[120] = 2;
    expected[510] = 2;
    EXPECT_TRUE(EmphasisHistogramOf(bmp, EmphasisMethod::kSpread) == expected)
        << static_cast<int>(format);
  }
}

// An area away from the left and top edges, as the rows decoded whole of a turned photo cut
// short are: only its own pixels are counted.
TEST(AutoGain, AnAreaCountsItsOwnPixelsOnly) {
  TBitmap bmp(5, 2, TPixelFormat::pf24bit);
  for (int x = 0; x < 5; ++x) bmp.SetPixel(x, 0, 0x0000FF);  // spread 510, outside the area
  bmp.SetPixel(0, 1, 0x0000FF);
  bmp.SetPixel(1, 1, 0x00FF00);  // 510: left of the area
  bmp.SetPixel(2, 1, 0x3C5A78);  // 120
  bmp.SetPixel(3, 1, 0x808080);  // 0
  bmp.SetPixel(4, 1, 0xFF0000);  // 510: right of the area
  EmphasisHistogram expected{};
  expected[120] = 1;
  expected[0] = 1;
  EXPECT_TRUE(EmphasisHistogramOf(bmp, EmphasisMethod::kSpread, {2, 1, 2, 1}) == expected);
}

}  // namespace
}  // namespace venule
