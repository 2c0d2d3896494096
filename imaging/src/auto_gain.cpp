/*
 * Picks a gain pair from a histogram of emphasis values: the values at ranks k and n - 1 - k are
 * taken as low and high, where k is kSaturatedPerTenThousand per ten thousand of the n pixels. The
 * low value becomes c, and a is derived from the spread between the two. An empty or flat
 * histogram keeps the fallback pair, and `pair` records which case applied. The AutoGain overloads
 * only build the histogram, for the whole bitmap or an area. DetectWithAutoGain then runs
 * detection with the chosen pair.
 */
#include "venule/auto_gain.h"

#include "bands.h"
#include "emphasis_methods.h"

namespace venule {

namespace {

// The value of the pixel at 0-based rank `rank` in ascending order.
int ValueAtRank(const EmphasisHistogram& values, std::uint64_t rank) {
  // Returns the first value whose running total of counts passes `rank`: counts {2, 3} with rank 2
  // give 1. The last value is returned only when rank reaches the total.
  std::uint64_t seen = 0;
  for (int v = 0; v < static_cast<int>(values.size()); ++v) {
    seen += values[static_cast<std::size_t>(v)];
    if (seen > rank) return v;
  }
  return static_cast<int>(values.size()) - 1;
}

}  // namespace

Gain ChooseGain(const EmphasisHistogram& values, std::int32_t fallbackA, std::int32_t fallbackC) {
  std::uint64_t n = 0;
  for (const std::uint64_t count : values) n += count;
  Gain gain{fallbackA, fallbackC, Gain::Pair::kKeptNoPixels, 0};
  if (n == 0) return gain;
  // Equals n * kSaturatedPerTenThousand / 10000 rounded down, split into quotient and remainder by
  // 10000 so the product is never formed with the whole of n.
  const std::uint64_t k =
      n / 10000 * kSaturatedPerTenThousand + n % 10000 * kSaturatedPerTenThousand / 10000;
  const int lo = ValueAtRank(values, k);
  const int hi = ValueAtRank(values, n - 1 - k);
  if (hi <= lo) {
    gain.pair = Gain::Pair::kKeptFlat;
    gain.flatValue = lo;
    return gain;
  }
  gain.pair = Gain::Pair::kChosen;
  gain.c = lo;
  // Quotient rounded up: a spread of 100 gives 5100, and a spread of 7 gives 72858, since 7 x
  // 72857 is 509999.
  gain.a = (510000 + (hi - lo) - 1) / (hi - lo);
  return gain;
}

Gain AutoGain(const TBitmap& bmp, EmphasisMethod method, std::int32_t fallbackA,
              std::int32_t fallbackC, int threads) {
  return ChooseGain(EmphasisHistogramOf(bmp, method, threads), fallbackA, fallbackC);
}

Gain AutoGain(const TBitmap& bmp, EmphasisMethod method, const PixelRect& area,
              std::int32_t fallbackA, std::int32_t fallbackC, int threads) {
  return ChooseGain(EmphasisHistogramOf(bmp, method, area, threads), fallbackA, fallbackC);
}

Gain DetectWithAutoGain(TBitmap& bmp, const DetectionParams& p, EmphasisMethod method,
                        const PixelRect& area, int threads) {
  CheckColorFor(bmp, method);
  // An empty bitmap runs no detection and returns the fallback pair marked kKeptNoPixels.
  if (bmp.Empty()) return ChooseGain({}, p.a, p.c);
  if (threads == kDetectionThreadsBySize)
    threads = bands::ThreadsFor(bmp.Stride() * static_cast<std::size_t>(bmp.Height()));
  const auto field = emphasis::FieldOf(bmp, method);
  DetectionParams used = p;
  if (method == EmphasisMethod::kSpread) {
    const Gain gain = ChooseGain(emphasis::HistogramOf(bmp, *field, area, threads), p.a, p.c);
    used.a = gain.a;
    used.c = gain.c;
    Detect(bmp, used, threads);
    return gain;
  }
  // Values are computed once and serve both the histogram and the detection that follows.
  const std::vector<std::uint16_t> values = emphasis::ValuesOf(bmp, *field, threads);
  const Gain gain =
      ChooseGain(emphasis::HistogramOf(values, bmp.Width(), area, bmp.Height(), threads), p.a, p.c);
  used.a = gain.a;
  used.c = gain.c;
  emphasis::DetectFrom(bmp, values, used, threads);
  return gain;
}

}  // namespace venule
