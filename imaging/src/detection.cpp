#include "venule/detection.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "detection_rows.h"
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

namespace rows {

namespace {

std::uint32_t PackBgr(TColor c) {
  return static_cast<std::uint32_t>(BlueOf(c)) | static_cast<std::uint32_t>(GreenOf(c)) << 8 |
         static_cast<std::uint32_t>(RedOf(c)) << 16;
}

Tables MakeTables(const TBitmap& bmp, const DetectionParams& p) {
  Tables t;
  std::array<bool, 256> colored{};
  for (std::size_t m = 0; m < 256; ++m) {
    // Any pixel whose max - min is m, e.g. (m, 0, 0).
    const int level = EmphasisLevel(static_cast<int>(m), 0, 0, p.a, p.c);
    t.level[m] = static_cast<std::uint8_t>(level);
    colored[m] = p.coloring && level <= p.cutoff;
  }
  if (!p.coloring || p.cutoff < 0) {
    t.coloring = Tables::Coloring::kNone;
  } else if (p.cutoff >= 255) {
    t.coloring = Tables::Coloring::kAll;
  } else {
    t.coloring = Tables::Coloring::kAtOrBelow;
    t.cut = static_cast<std::uint8_t>(p.cutoff);
  }
  const TColor coloring = ResolveWrittenColor(ColoringColor(p));
  t.colorBgr = PackBgr(coloring);
  for (std::size_t i = 0; i < t.colorPattern.size(); ++i) {
    t.colorPattern[i] = static_cast<std::uint8_t>(t.colorBgr >> (8 * (i % 3)));
  }
  for (std::size_t m = 0; m < 256; ++m) {
    t.bgr[m] = colored[m] ? t.colorBgr : PackBgr(GreyColor(t.level[m]));
  }
  if (bmp.PixelFormat() != TPixelFormat::pf8bit) return t;

  // The grey write already picks the nearest palette entry; colouring replaces that with the
  // colouring colour's nearest entry.
  const auto& pal = bmp.Palette();
  const int colorIndex = bmp.NearestPaletteIndex(coloring);
  std::array<int, 256> greyIndex;
  greyIndex.fill(-1);
  for (std::size_t k = 0; k < 256; ++k) {
    const TColor in = k < pal.size() ? (pal[k] & 0xFFFFFF) : 0;
    const auto m = static_cast<std::size_t>(std::max({RedOf(in), GreenOf(in), BlueOf(in)}) -
                                            std::min({RedOf(in), GreenOf(in), BlueOf(in)}));
    int out = colorIndex;
    if (!colored[m]) {
      int& g = greyIndex[t.level[m]];
      if (g < 0) g = bmp.NearestPaletteIndex(GreyColor(t.level[m]));
      out = g;
    }
    t.index[k] = static_cast<std::uint8_t>(out);
  }
  return t;
}

}  // namespace

void DetectWith(TBitmap& bmp, const DetectionParams& p, const Kernels& kernels, Stream stream) {
  const int h = bmp.Height();
  const int w = bmp.Width();
  // No pixel written, so nothing copied either.
  if (w == 0 || h == 0) return;
  Tables t = MakeTables(bmp, p);
  // In place the destination lines are in the cache already, having just been read.
  const bool fresh = bmp.IsShared();
  switch (stream) {
    case Stream::kBySize:
      t.stream = fresh && bmp.Stride() * static_cast<std::size_t>(h) >= kStreamBytes;
      break;
    case Stream::kAlways:
      t.stream = fresh;
      break;
    case Stream::kNever:
      t.stream = false;
      break;
  }
  RowFn row = kernels.row24;
  if (bmp.PixelFormat() == TPixelFormat::pf32bit) row = kernels.row32;
  if (bmp.PixelFormat() == TPixelFormat::pf8bit) row = kernels.row8;
  bmp.RewriteRows([&](const std::uint8_t* src, std::uint8_t* dst, int) { row(src, dst, w, t); });
}

}  // namespace rows

void Detect(TBitmap& bmp, const DetectionParams& p) {
  rows::DetectWith(bmp, p, rows::BestKernels());
}

void RunDetection(Workspace& ws, const DetectionTexts& texts, bool coloring) {
  ws.Restore();
  const DetectionParams p = ParseDetectionTexts(texts, coloring);
  Detect(ws.WorkingBitmap(), p);
}

}  // namespace venule
