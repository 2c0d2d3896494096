#include "venule/detection.h"

#include <algorithm>
#include <array>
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

namespace {

// Everything a run needs per pixel, worked out once. The emphasis depends on the pixel only
// through max - min of its components (the spread is twice that), so 256 entries cover
// every pixel exactly.
struct DetectionTables {
  // Output for a 24- or 32-bit pixel by max - min: blue, green, red in bytes 0..2.
  std::array<std::uint32_t, 256> bgr{};
  // Output index for an 8-bit pixel by its input index.
  std::array<std::uint8_t, 256> index{};
};

int SpreadIndex(int r, int g, int b) { return std::max({r, g, b}) - std::min({r, g, b}); }

std::uint32_t PackBgr(TColor c) {
  return static_cast<std::uint32_t>(BlueOf(c)) | static_cast<std::uint32_t>(GreenOf(c)) << 8 |
         static_cast<std::uint32_t>(RedOf(c)) << 16;
}

DetectionTables MakeTables(const TBitmap& bmp, const DetectionParams& p) {
  std::array<int, 256> level{};
  std::array<bool, 256> colored{};
  for (int m = 0; m < 256; ++m) {
    // Any pixel whose max - min is m, e.g. (m, 0, 0).
    level[m] = EmphasisLevel(m, 0, 0, p.a, p.c);
    colored[m] = p.coloring && level[m] <= p.cutoff;
  }
  DetectionTables t;
  const TColor coloring = ResolveWrittenColor(ColoringColor(p));
  if (bmp.PixelFormat() != TPixelFormat::pf8bit) {
    for (int m = 0; m < 256; ++m) {
      t.bgr[m] = colored[m] ? PackBgr(coloring) : PackBgr(GreyColor(level[m]));
    }
    return t;
  }
  // The grey write already picks the nearest palette entry; colouring replaces that with the
  // colouring colour's nearest entry.
  const auto& pal = bmp.Palette();
  const int colorIndex = bmp.NearestPaletteIndex(coloring);
  std::array<int, 256> greyIndex;
  greyIndex.fill(-1);
  for (std::size_t k = 0; k < 256; ++k) {
    const TColor in = k < pal.size() ? (pal[k] & 0xFFFFFF) : 0;
    const int m = SpreadIndex(RedOf(in), GreenOf(in), BlueOf(in));
    int out = colorIndex;
    if (!colored[m]) {
      int& g = greyIndex[static_cast<std::size_t>(level[m])];
      if (g < 0) g = bmp.NearestPaletteIndex(GreyColor(level[m]));
      out = g;
    }
    t.index[k] = static_cast<std::uint8_t>(out);
  }
  return t;
}

// The row kernels read src fully before writing dst at the same pixel, so src == dst works.
void Row24(const std::uint8_t* src, std::uint8_t* dst, int w, const DetectionTables& t) {
  for (int x = 0; x < w; ++x, src += 3, dst += 3) {
    const std::uint32_t v = t.bgr[static_cast<std::size_t>(SpreadIndex(src[2], src[1], src[0]))];
    dst[0] = static_cast<std::uint8_t>(v);
    dst[1] = static_cast<std::uint8_t>(v >> 8);
    dst[2] = static_cast<std::uint8_t>(v >> 16);
  }
}

void Row32(const std::uint8_t* src, std::uint8_t* dst, int w, const DetectionTables& t) {
  for (int x = 0; x < w; ++x, src += 4, dst += 4) {
    const std::uint32_t v = t.bgr[static_cast<std::size_t>(SpreadIndex(src[2], src[1], src[0]))];
    dst[0] = static_cast<std::uint8_t>(v);
    dst[1] = static_cast<std::uint8_t>(v >> 8);
    dst[2] = static_cast<std::uint8_t>(v >> 16);
    dst[3] = src[3];  // a pixel write leaves the fourth byte alone
  }
}

void Row8(const std::uint8_t* src, std::uint8_t* dst, int w, const DetectionTables& t) {
  for (int x = 0; x < w; ++x) dst[x] = t.index[src[x]];
}

}  // namespace

void Detect(TBitmap& bmp, const DetectionParams& p) {
  const int h = bmp.Height();
  const int w = bmp.Width();
  // No pixel written, so nothing copied either.
  if (w == 0 || h == 0) return;
  const DetectionTables t = MakeTables(bmp, p);
  switch (bmp.PixelFormat()) {
    case TPixelFormat::pf24bit:
      bmp.RewriteRows(
          [&](const std::uint8_t* src, std::uint8_t* dst, int) { Row24(src, dst, w, t); });
      break;
    case TPixelFormat::pf32bit:
      bmp.RewriteRows(
          [&](const std::uint8_t* src, std::uint8_t* dst, int) { Row32(src, dst, w, t); });
      break;
    case TPixelFormat::pf8bit:
      bmp.RewriteRows(
          [&](const std::uint8_t* src, std::uint8_t* dst, int) { Row8(src, dst, w, t); });
      break;
  }
}

void RunDetection(Workspace& ws, const DetectionTexts& texts, bool coloring) {
  ws.Restore();
  const DetectionParams p = ParseDetectionTexts(texts, coloring);
  Detect(ws.WorkingBitmap(), p);
}

}  // namespace venule
