// Per-photo choice of the amplification and lower cut-off from the values an emphasis
// method gives its pixels, so that a small share of them saturates at each end.
#pragma once

#include <cstdint>

#include "venule/emphasis.h"

namespace venule {

// Parts per ten thousand of the pixels that saturate at each end.
constexpr std::uint64_t kSaturatedPerTenThousand = 35;

struct Gain {
  std::int32_t a = 1000;  // amplification in thousandths
  std::int32_t c = 0;     // lower cut-off
  // Where the pair comes from: chosen from the values, or the given pair kept because there
  // were no pixels, or one value at both ends (a flat picture, e.g. a grey one under the
  // spread), which is then `flatValue`.
  enum class Pair { kChosen, kKeptNoPixels, kKeptFlat } pair = Pair::kChosen;
  int flatValue = 0;
};

// With N pixels and k = floor(N * 35 / 10000), lo is the (k+1)-th smallest value and hi the
// (k+1)-th largest: c = lo and a = ceil(510000 / (hi - lo)), so at least 0.35 % of the pixels
// reach emphasis 0 and at least 0.35 % reach 255. When hi == lo nothing can be stretched and
// the fallback pair is kept.
Gain ChooseGain(const EmphasisHistogram& values, std::int32_t fallbackA, std::int32_t fallbackC);

// ChooseGain over the method's values of the bitmap, or of its pixels in `area` only (throws
// ENeedsColor as the method does).
Gain AutoGain(const TBitmap& bmp, EmphasisMethod method, std::int32_t fallbackA,
              std::int32_t fallbackC, int threads = kDetectionThreadsBySize);
Gain AutoGain(const TBitmap& bmp, EmphasisMethod method, const PixelRect& area,
              std::int32_t fallbackA, std::int32_t fallbackC,
              int threads = kDetectionThreadsBySize);

// AutoGain over `area` with p's pair as the fallback, then Detect(bmp, p with the returned
// pair, method), byte for byte, in one pass: the method's field is built once and each row's
// values read once, held for the histogram and then written. The values take 2 bytes a pixel
// (two thirds of a 24-bit bitmap) for as long as the call runs; reading a field's rows twice
// instead costs as much again as the whole detection for hemoglobin and lines. The spread
// reads its rows for the histogram, then detects with its own kernels and holds nothing.
// Throws ENeedsColor and EOutOfResources as Detect does, and std::bad_alloc when the values
// do not fit, leaving bmp unchanged.
Gain DetectWithAutoGain(TBitmap& bmp, const DetectionParams& p, EmphasisMethod method,
                        const PixelRect& area, int threads = kDetectionThreadsBySize);

}  // namespace venule
