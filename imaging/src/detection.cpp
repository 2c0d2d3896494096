/*
 * Runs the detection on a bitmap: RunDetection restores the workspace, parses the parameter texts,
 * and calls Detect, which goes through DetectWith. DetectWith builds the per-run Tables once in
 * MakeTables, decides on non-temporal stores and a thread count, then rewrites every row through
 * RewriteRow. A pixel's emphasis level depends only on the spread of its components, so a
 * 256-entry table covers every input.
 */
#include "venule/detection.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "bands.h"
#include "detection_rows.h"
#include "venule/strtoint.h"

namespace venule {

namespace {

// Subtracts in unsigned arithmetic so overflow wraps modulo 2^32 instead of being undefined.
std::int32_t WrapSub(std::int32_t x, std::int32_t y) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(x) - static_cast<std::uint32_t>(y));
}

std::int32_t WrapMul(std::int32_t x, std::int32_t y) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(x) * static_cast<std::uint32_t>(y));
}

// n / 2000 rounded to nearest, halves to even.
std::int32_t DivRoundHalfEven(std::int32_t n) {
  // Division truncates toward zero, so a negative n gives a negative remainder; the next step
  // turns it into floor division. For example, -3000 gives q -1 and r -1000, then q -2 and r 1000.
  std::int32_t q = n / 2000;
  std::int32_t r = n % 2000;
  if (r < 0) {
    q -= 1;
    r += 2000;
  }
  // An exact half rounds to the even quotient: 3000 gives q 1 with r 1000, so q becomes 2; 1000
  // gives q 0, which stays 0.
  if (r > 1000 || (r == 1000 && (q & 1) != 0)) q += 1;
  return q;
}

}  // namespace

DetectionParams ParseDetectionTexts(const DetectionTexts& t, bool coloring) {
  DetectionParams p;
  p.rc = StrToInt(t.rc);
  p.gc = StrToInt(t.gc);
  p.bc = StrToInt(t.bc);
  p.cutoff = StrToInt(t.cutoff);
  p.a = StrToInt(t.a);
  p.c = StrToInt(t.c);
  p.coloring = coloring;
  return p;
}

int EmphasisLevel(int r, int g, int b, std::int32_t a, std::int32_t c) {
  // The sum of the three absolute differences is twice max - min; for example, (10, 4, 7) gives 6
  // + 3 + 3 = 12.
  return EmphasisLevelOf(std::abs(r - g) + std::abs(g - b) + std::abs(b - r), a, c);
}

int EmphasisLevelOf(std::int32_t value, std::int32_t a, std::int32_t c) {
  // The level is a * (value - c) / 2000, rounded, then clamped to 0..255. With a = 1000 and c = 0,
  // a value of 12 gives 6.
  std::int32_t d = DivRoundHalfEven(WrapMul(a, WrapSub(value, c)));
  if (d > 255) d = 255;
  if (d < 0) d = 0;
  return d;
}

TColor ColoringColor(const DetectionParams& p) {
  // Packs rc into the low byte, gc into the next and bc into the third; for example, 1, 2, 3 gives
  // 0x030201.
  const std::uint32_t sum = static_cast<std::uint32_t>(p.rc) +
                            256u * static_cast<std::uint32_t>(p.gc) +
                            65536u * static_cast<std::uint32_t>(p.bc);
  return static_cast<TColor>(sum);
}

namespace rows {

Tables MakeTables(const TBitmap& bmp, const DetectionParams& p) {
  Tables t;
  for (std::size_t m = 0; m < 256; ++m) {
    // Any pixel whose max - min is m, e.g. (m, 0, 0).
    t.level.table[m] =
        static_cast<std::uint8_t>(EmphasisLevel(static_cast<int>(m), 0, 0, p.a, p.c));
  }
  // The line candidate is used only if it reproduces every table entry; otherwise the table stays.
  ChooseForm(t.level, EmphasisLine(p.a, p.c));
  // Levels run from 0 to 255, so a cut-off above 255 colours every level like 255 does.
  t.colored = p.coloring && p.cutoff >= 0;
  t.cut = static_cast<std::uint8_t>(std::clamp(p.cutoff, 0, 255));
  const TColor coloring = ResolveWrittenColor(ColoringColor(p));
  t.colorBlue = static_cast<std::uint8_t>(BlueOf(coloring));
  t.colorGreen = static_cast<std::uint8_t>(GreenOf(coloring));
  t.colorRed = static_cast<std::uint8_t>(RedOf(coloring));
  if (bmp.PixelFormat() != TPixelFormat::pf8bit) return t;

  // The grey write already picks the nearest palette entry; colouring replaces that with the
  // colouring colour's nearest entry.
  const auto& pal = bmp.Palette();
  const int colorIndex = bmp.NearestPaletteIndex(coloring);
  std::array<int, 256> grayIndex;
  grayIndex.fill(-1);
  for (std::size_t k = 0; k < 256; ++k) {
    // Indices past the palette's size are read as black.
    const TColor in = k < pal.size() ? (pal[k] & 0xFFFFFF) : 0;
    const auto m = static_cast<std::size_t>(std::max({RedOf(in), GreenOf(in), BlueOf(in)}) -
                                            std::min({RedOf(in), GreenOf(in), BlueOf(in)}));
    const std::uint8_t level = t.level.table[m];
    int out = colorIndex;
    if (!t.colored || level > t.cut) {
      int& g = grayIndex[level];
      // Caches the nearest grey index per level, so each level is searched at most once.
      if (g < 0) g = bmp.NearestPaletteIndex(GrayColor(level));
      out = g;
    }
    t.index.table[k] = static_cast<std::uint8_t>(out);
  }
  ChooseForm(t.index);
  return t;
}

void DetectWith(TBitmap& bmp, const DetectionParams& p, Stream stream, int threads) {
  const int h = bmp.Height();
  const int w = bmp.Width();
  // No pixel written, so nothing copied either.
  if (w == 0 || h == 0) return;
  Tables t = MakeTables(bmp, p);
  // In place the destination lines are in the cache already, having just been read.
  const bool fresh = bmp.IsShared();
  switch (stream) {
    case Stream::kBySize:
      // Streaming pays only when the output reaches kStreamBytes.
      t.stream = fresh && bmp.Stride() * static_cast<std::size_t>(h) >= kStreamBytes;
      break;
    case Stream::kAlways:
      t.stream = fresh;
      break;
    case Stream::kNever:
      t.stream = false;
      break;
  }
  const int bpp = BytesPerPixel(bmp.PixelFormat());
  if (threads == kDetectionThreadsBySize) {
    threads = bands::ThreadsFor(bmp.Stride() * static_cast<std::size_t>(h));
  }
  bmp.RewriteRows(
      [&](const std::uint8_t* src, std::uint8_t* dst, int) { RewriteRow(src, dst, w, bpp, t); },
      threads);
}

}  // namespace rows

void Detect(TBitmap& bmp, const DetectionParams& p, int threads) {
  rows::DetectWith(bmp, p, rows::Stream::kBySize, threads);
}

void RunDetection(Workspace& ws, const DetectionTexts& texts, bool coloring) {
  ws.Restore();
  const DetectionParams p = ParseDetectionTexts(texts, coloring);
  Detect(ws.WorkingBitmap(), p);
}

}  // namespace venule
