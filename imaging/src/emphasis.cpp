// Choosing an emphasis method, and the detection's levels and colouring written from any
// method's values. The spread keeps the detection's own kernels; the other methods give a
// value per pixel through a Field and are written here, row by row in bands.
#include "venule/emphasis.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "bands.h"
#include "emphasis_methods.h"

namespace venule {

namespace {

// Each entry gives the method, its name, a description and whether it needs a colour photo;
// CheckColorFor reads that last flag. InfoOf falls back to the first entry, so spread has to stay
// at index 0.
constexpr std::array<EmphasisMethodInfo, 3> kMethods = {{
    {EmphasisMethod::kSpread, "spread", "the colour spread, as in the window", false},
    {EmphasisMethod::kHemoglobin, "hemoglobin", "blood under the skin, whatever the light", true},
    {EmphasisMethod::kLines, "lines", "vein-wide dark lines; blotches stay flat", true},
}};

// Any count other than the kDetectionThreadsBySize sentinel is passed through unchanged; the
// sentinel is resolved from the bitmap's byte size, stride times height.
int ThreadsFor(const TBitmap& bmp, int threads) {
  if (threads != kDetectionThreadsBySize) return threads;
  return bands::ThreadsFor(bmp.Stride() * static_cast<std::size_t>(bmp.Height()));
}

// Non-palette formats count as colour without any pixels being read. An 8-bit bitmap counts as
// grey only if every palette entry has equal red, green and blue, so an empty palette also gives
// false.
bool HasColor(const TBitmap& bmp) {
  if (bmp.PixelFormat() != TPixelFormat::pf8bit) return true;
  for (const TColor c : bmp.Palette()) {
    if (RedOf(c) != GreenOf(c) || GreenOf(c) != BlueOf(c)) return true;
  }
  return false;
}

// What a run writes for each value: the bytes of a 24- or 32-bit pixel (blue, green, red),
// grey or the colouring colour, or a palette index.
struct Output {
  // Both arrays are indexed by the value itself, 0 to kMaxEmphasisValue, so writing a pixel is a
  // single lookup with no arithmetic.
  std::array<std::array<std::uint8_t, 3>, kMaxEmphasisValue + 1> pixel{};
  std::array<std::uint8_t, kMaxEmphasisValue + 1> index{};
};

// The levels are worked out once per value instead of once per pixel. Colouring needs both the
// flag and a non-negative cutoff, so a cutoff of -1 turns it off. A cutoff of 300 is clamped to
// 255, which paints every value whose level is at most 255.
Output OutputFor(const TBitmap& bmp, const DetectionParams& p) {
  Output o;
  const bool colored = p.coloring && p.cutoff >= 0;
  const int cut = std::clamp(p.cutoff, 0, 255);
  const TColor coloring = ResolveWrittenColor(ColoringColor(p));
  const bool palette = bmp.PixelFormat() == TPixelFormat::pf8bit;
  // The nearest palette entry is looked up once for each of the 256 grey levels, not once for each
  // of the many values; the values then share these 256 results.
  std::array<int, 256> grayIndex{};
  if (palette) {
    for (int level = 0; level < 256; ++level) {
      grayIndex[static_cast<std::size_t>(level)] = bmp.NearestPaletteIndex(GrayColor(level));
    }
  }
  // This is only read when the bitmap has a palette; otherwise the 0 is never used.
  const int colorIndex = palette ? bmp.NearestPaletteIndex(coloring) : 0;
  for (int v = 0; v <= kMaxEmphasisValue; ++v) {
    const int level = EmphasisLevelOf(v, p.a, p.c);
    const bool paint = colored && level <= cut;
    const TColor c = paint ? coloring : GrayColor(level);
    o.pixel[static_cast<std::size_t>(v)] = {static_cast<std::uint8_t>(BlueOf(c)),
                                            static_cast<std::uint8_t>(GreenOf(c)),
                                            static_cast<std::uint8_t>(RedOf(c))};
    o.index[static_cast<std::size_t>(v)] =
        static_cast<std::uint8_t>(paint ? colorIndex : grayIndex[static_cast<std::size_t>(level)]);
  }
  return o;
}

// Writes one row's pixels for its values; dst may be the row the values were read from.
void WriteRow(const std::uint16_t* values, std::uint8_t* dst, int w, int bytesPerPixel,
              const Output& o) {
  // A 1-byte pixel gets a palette index; 3- and 4-byte pixels get blue, green and red.
  if (bytesPerPixel == 1) {
    for (int x = 0; x < w; ++x) dst[x] = o.index[values[x]];
    return;
  }
  // Only three bytes are copied per pixel, at a step of 3 or 4, so a 32-bit pixel's fourth byte
  // stays as it was in dst.
  const auto step = static_cast<std::size_t>(bytesPerPixel);
  for (int x = 0; x < w; ++x) {
    // A 32-bit pixel keeps its fourth byte, as a pixel write leaves it.
    std::memcpy(dst + static_cast<std::size_t>(x) * step, o.pixel[values[x]].data(), 3);
  }
}

class Spread final : public emphasis::Field {
 public:
  explicit Spread(const TBitmap& bmp) : source_(bmp), width_(bmp.Width()) {}
  // The sum of the three differences equals twice the range from the largest channel to the
  // smallest. For example, r=200, g=100, b=50 gives 100+50+150 = 300 = 2·150, so values stay
  // within 0 to 510 and fit a uint16. The row number is not used.
  void Row(const std::uint8_t* src, int, std::uint16_t* out) const override {
    source_.ForRow(src, width_, [&](int x, int r, int g, int b) {
      out[x] = static_cast<std::uint16_t>(std::abs(r - g) + std::abs(g - b) + std::abs(b - r));
    });
  }

 private:
  emphasis::PixelSource source_;
  int width_;
};

}  // namespace

std::span<const EmphasisMethodInfo> EmphasisMethods() { return kMethods; }

const EmphasisMethodInfo& InfoOf(EmphasisMethod method) {
  for (const EmphasisMethodInfo& info : kMethods) {
    if (info.method == method) return info;
  }
  return kMethods[0];
}

// The match is exact and case-sensitive; an unknown name gives nullopt rather than a default.
std::optional<EmphasisMethod> EmphasisMethodNamed(std::string_view name) {
  for (const EmphasisMethodInfo& info : kMethods) {
    if (name == info.name) return info.method;
  }
  return std::nullopt;
}

std::string messages::NeedsColor(EmphasisMethod method) {
  return std::string("the ") + InfoOf(method).name +
         " method needs a colour photo; this one is greyscale";
}

void CheckColorFor(const TBitmap& bmp, EmphasisMethod method) {
  // This throws ENeedsColor before any field is built or any pixel is written.
  if (InfoOf(method).needsColor && !HasColor(bmp)) throw ENeedsColor(messages::NeedsColor(method));
}

namespace emphasis {

PixelSource::PixelSource(const TBitmap& bmp) : bytesPerPixel_(BytesPerPixel(bmp.PixelFormat())) {
  // Only palette bitmaps get a lookup table, and at most 256 entries are copied, stored as red,
  // green, blue.
  if (bytesPerPixel_ != 1) return;
  const std::vector<TColor>& pal = bmp.Palette();
  for (std::size_t i = 0; i < std::min<std::size_t>(pal.size(), 256); ++i) {
    palette_[i] = {static_cast<std::uint8_t>(RedOf(pal[i])),
                   static_cast<std::uint8_t>(GreenOf(pal[i])),
                   static_cast<std::uint8_t>(BlueOf(pal[i]))};
  }
}

std::unique_ptr<Field> SpreadField(const TBitmap& bmp) { return std::make_unique<Spread>(bmp); }

// The colour check comes first, so a greyscale photo never builds a haemoglobin or line field.
// Spread, and any method not listed, falls through to SpreadField.
std::unique_ptr<Field> FieldOf(const TBitmap& bmp, EmphasisMethod method) {
  CheckColorFor(bmp, method);
  switch (method) {
    case EmphasisMethod::kHemoglobin:
      return HemoglobinField(bmp, DefaultHemoglobin());
    case EmphasisMethod::kLines:
      return LinesField(bmp, DefaultLines());
    case EmphasisMethod::kSpread:
      break;
  }
  return SpreadField(bmp);
}

// The values are row-major, w per row. Each band writes only its own rows, so the bands need no
// lock.
std::vector<std::uint16_t> ValuesOf(const TBitmap& bmp, const Field& field, int threads) {
  const auto w = static_cast<std::size_t>(bmp.Width());
  std::vector<std::uint16_t> values(w * static_cast<std::size_t>(bmp.Height()));
  bands::InBands(bmp.Height(), threads, [&](int first, int end) {
    for (int y = first; y < end; ++y)
      field.Row(bmp.ScanLine(y), y, values.data() + w * static_cast<std::size_t>(y));
  });
  return values;
}

// The area is clipped to the bitmap, and a clipped area with no width or height returns all zeros.
// Field::Row always fills a whole row, so each band computes full rows but counts only columns
// left to right.
EmphasisHistogram HistogramOf(const TBitmap& bmp, const Field& field, const PixelRect& area,
                              int threads) {
  const int left = std::max(area.left, 0);
  const int right = std::min(area.left + area.width, bmp.Width());
  const int top = std::max(area.top, 0);
  const int bottom = std::min(area.top + area.height, bmp.Height());
  EmphasisHistogram total{};
  if (left >= right || top >= bottom) return total;
  // Each band counts into its own histogram and takes the lock once to add it to the total, not
  // once per pixel.
  std::mutex mutex;
  bands::InBands(bottom - top, threads, [&](int first, int end) {
    EmphasisHistogram counts{};
    std::vector<std::uint16_t> row(static_cast<std::size_t>(bmp.Width()));
    for (int y = top + first; y < top + end; ++y) {
      field.Row(bmp.ScanLine(y), y, row.data());
      for (int x = left; x < right; ++x) ++counts[row[static_cast<std::size_t>(x)]];
    }
    const std::lock_guard<std::mutex> lock(mutex);
    for (std::size_t v = 0; v < total.size(); ++v) total[v] += counts[v];
  });
  return total;
}

void DetectFrom(TBitmap& bmp, const Field& field, const DetectionParams& p, int threads) {
  const Output output = OutputFor(bmp, p);
  const int w = bmp.Width();
  const int bpp = BytesPerPixel(bmp.PixelFormat());
  bmp.RewriteRows(
      [&](const std::uint8_t* src, std::uint8_t* dst, int y) {
        // Each thread reuses one buffer across all the rows it handles. The values are read from
        // src before dst is written, which keeps in-place rewriting correct.
        thread_local std::vector<std::uint16_t> values;
        values.resize(static_cast<std::size_t>(w));
        field.Row(src, y, values.data());
        // A 32-bit pixel keeps its fourth byte, as a pixel write leaves it.
        if (src != dst && bpp == 4) std::memcpy(dst, src, static_cast<std::size_t>(w) * 4);
        WriteRow(values.data(), dst, w, bpp, output);
      },
      threads);
}

// This takes values laid out as ValuesOf makes them. Both w and h must match that buffer, because
// the rows are addressed as w times y with no bounds check.
EmphasisHistogram HistogramOf(const std::vector<std::uint16_t>& values, int w,
                              const PixelRect& area, int h, int threads) {
  const int left = std::max(area.left, 0);
  const int right = std::min(area.left + area.width, w);
  const int top = std::max(area.top, 0);
  const int bottom = std::min(area.top + area.height, h);
  EmphasisHistogram total{};
  if (left >= right || top >= bottom) return total;
  std::mutex mutex;
  bands::InBands(bottom - top, threads, [&](int first, int end) {
    EmphasisHistogram counts{};
    for (int y = top + first; y < top + end; ++y) {
      const std::uint16_t* row =
          values.data() + static_cast<std::size_t>(w) * static_cast<std::size_t>(y);
      for (int x = left; x < right; ++x) ++counts[row[x]];
    }
    const std::lock_guard<std::mutex> lock(mutex);
    for (std::size_t v = 0; v < total.size(); ++v) total[v] += counts[v];
  });
  return total;
}

// The values must come from a bitmap of the same width and height as bmp. Computing them once lets
// one ValuesOf result serve many parameter choices.
void DetectFrom(TBitmap& bmp, const std::vector<std::uint16_t>& values, const DetectionParams& p,
                int threads) {
  const Output output = OutputFor(bmp, p);
  const int w = bmp.Width();
  const int bpp = BytesPerPixel(bmp.PixelFormat());
  bmp.RewriteRows(
      [&](const std::uint8_t* src, std::uint8_t* dst, int y) {
        if (src != dst && bpp == 4) std::memcpy(dst, src, static_cast<std::size_t>(w) * 4);
        WriteRow(values.data() + static_cast<std::size_t>(w) * static_cast<std::size_t>(y), dst, w,
                 bpp, output);
      },
      threads);
}

}  // namespace emphasis

std::vector<std::uint16_t> EmphasisValues(const TBitmap& bmp, EmphasisMethod method, int threads) {
  threads = ThreadsFor(bmp, threads);
  return emphasis::ValuesOf(bmp, *emphasis::FieldOf(bmp, method), threads);
}

EmphasisHistogram EmphasisHistogramOf(const TBitmap& bmp, EmphasisMethod method, int threads) {
  return EmphasisHistogramOf(bmp, method, {0, 0, bmp.Width(), bmp.Height()}, threads);
}

EmphasisHistogram EmphasisHistogramOf(const TBitmap& bmp, EmphasisMethod method,
                                      const PixelRect& area, int threads) {
  // An empty area returns before FieldOf is called, so it skips both the colour check and the cost
  // of building the field.
  if (std::max(area.left, 0) >= std::min(area.left + area.width, bmp.Width()) ||
      std::max(area.top, 0) >= std::min(area.top + area.height, bmp.Height()))
    return {};
  return emphasis::HistogramOf(bmp, *emphasis::FieldOf(bmp, method), area,
                               ThreadsFor(bmp, threads));
}

void Detect(TBitmap& bmp, const DetectionParams& p, EmphasisMethod method, int threads) {
  // Spread keeps the detection's own kernels. The colour check comes before the empty check, so an
  // empty greyscale bitmap still throws for methods that need colour.
  if (method == EmphasisMethod::kSpread) return Detect(bmp, p, threads);
  CheckColorFor(bmp, method);
  if (bmp.Empty()) return;
  emphasis::DetectFrom(bmp, *emphasis::FieldOf(bmp, method), p, ThreadsFor(bmp, threads));
}

void PaintColoring(TBitmap& bmp, const DetectionParams& p, EmphasisMethod method, int threads) {
  CheckColorFor(bmp, method);
  // Unlike Detect, this leaves every unpainted pixel as it was in the photo and writes only the
  // colouring colour over painted ones.
  if (bmp.Empty() || !p.coloring || p.cutoff < 0) return;
  threads = ThreadsFor(bmp, threads);
  const auto field = emphasis::FieldOf(bmp, method);
  // Levels run from 0 to 255, so a cut-off above 255 paints every pixel.
  const int cut = std::min(p.cutoff, 255);
  std::array<bool, kMaxEmphasisValue + 1> painted{};
  for (int v = 0; v <= kMaxEmphasisValue; ++v)
    painted[static_cast<std::size_t>(v)] = EmphasisLevelOf(v, p.a, p.c) <= cut;
  const TColor color = ResolveWrittenColor(ColoringColor(p));
  const std::array<std::uint8_t, 3> bgr = {static_cast<std::uint8_t>(BlueOf(color)),
                                           static_cast<std::uint8_t>(GreenOf(color)),
                                           static_cast<std::uint8_t>(RedOf(color))};
  // This index is only used for 1-byte pixels; other formats write the three bgr bytes instead.
  const auto index = static_cast<std::uint8_t>(bmp.NearestPaletteIndex(color));
  const int w = bmp.Width();
  const auto bpp = static_cast<std::size_t>(BytesPerPixel(bmp.PixelFormat()));
  bmp.RewriteRows(
      [&](const std::uint8_t* src, std::uint8_t* dst, int y) {
        thread_local std::vector<std::uint16_t> values;
        values.resize(static_cast<std::size_t>(w));
        field->Row(src, y, values.data());
        // The whole row is copied first, so pixels that are not painted, and the fourth byte of
        // 32-bit pixels, carry over when dst is a different row.
        if (src != dst) std::memcpy(dst, src, static_cast<std::size_t>(w) * bpp);
        for (int x = 0; x < w; ++x) {
          if (!painted[values[static_cast<std::size_t>(x)]]) continue;
          std::uint8_t* px = dst + static_cast<std::size_t>(x) * bpp;
          if (bpp == 1)
            *px = index;
          else
            std::memcpy(px, bgr.data(), 3);
        }
      },
      threads);
}

void RunDetection(Workspace& ws, const DetectionTexts& texts, bool coloring,
                  const DetectionChoices& choices) {
  // The check reads the original bitmap before Restore, so a greyscale photo throws without this
  // call touching the working bitmap.
  CheckColorFor(ws.original.Bitmap(), choices.method);
  ws.Restore();
  DetectionParams p = ParseDetectionTexts(texts, coloring);
  if (!choices.onPhoto) return Detect(ws.WorkingBitmap(), p, choices.method);
  // Painting on the photo forces colouring on, since PaintColoring returns early without it. A
  // negative cutoff still leaves the photo unchanged.
  p.coloring = true;
  PaintColoring(ws.WorkingBitmap(), p, choices.method);
}

}  // namespace venule
