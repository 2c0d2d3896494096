#include "venule/detection.h"

#include <cstdlib>

#include "venule/strtoint.h"

namespace venule {

namespace {

std::int32_t WrapSub(std::int32_t x, std::int32_t y) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(x) - static_cast<std::uint32_t>(y));
}

std::int32_t WrapMul(std::int32_t x, std::int32_t y) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(x) * static_cast<std::uint32_t>(y));
}

// n / 2000 rounded to nearest, halves to even.
std::int32_t DivRoundHalfEven(std::int32_t n) {
  std::int32_t q = n / 2000;
  std::int32_t r = n % 2000;
  if (r < 0) {
    q -= 1;
    r += 2000;
  }
  if (r > 1000 || (r == 1000 && (q & 1) != 0)) q += 1;
  return q;
}

}  // namespace

DetectionParams ParseDetectionTexts(const DetectionTexts& t, bool coloring) {
  DetectionParams p;
  p.rc = StrToInt(t.edit1);
  p.gc = StrToInt(t.edit2);
  p.bc = StrToInt(t.edit3);
  p.cutoff = StrToInt(t.edit6);
  p.a = StrToInt(t.edit4);
  p.c = StrToInt(t.edit5);
  p.coloring = coloring;
  return p;
}

int EmphasisLevel(int r, int g, int b, std::int32_t a, std::int32_t c) {
  const std::int32_t spread = std::abs(r - g) + std::abs(g - b) + std::abs(b - r);
  std::int32_t d = DivRoundHalfEven(WrapMul(a, WrapSub(spread, c)));
  if (d > 255) d = 255;
  if (d < 0) d = 0;
  return d;
}

TColor ColoringColor(const DetectionParams& p) {
  const std::uint32_t sum = static_cast<std::uint32_t>(p.rc) +
                            256u * static_cast<std::uint32_t>(p.gc) +
                            65536u * static_cast<std::uint32_t>(p.bc);
  return static_cast<TColor>(sum);
}

void Detect(TBitmap& bmp, const DetectionParams& p) {
  const int h = bmp.Height();
  const int w = bmp.Width();
  const TColor coloring = ColoringColor(p);
  for (int i = 0; i < w; ++i) {
    for (int j = 0; j < h; ++j) {
      const TColor color = bmp.GetPixel(i, j);
      const int d = EmphasisLevel(RedOf(color), GreenOf(color), BlueOf(color), p.a, p.c);
      bmp.SetPixel(i, j, GreyColor(d));
      if (p.coloring && d <= p.cutoff) bmp.SetPixel(i, j, coloring);
    }
  }
}

void RunDetection(Workspace& ws, const DetectionTexts& texts, bool coloring) {
  ws.Restore();
  const DetectionParams p = ParseDetectionTexts(texts, coloring);
  Detect(ws.WorkingBitmap(), p);
}

}  // namespace venule
