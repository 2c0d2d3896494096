// Row kernels of the detection and what they need per run. Internal to the imaging library;
// the tests and benchmarks reach it to run every instruction set the processor has.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "venule/bitmap.h"
#include "venule/detection.h"

namespace venule::rows {

// Everything a run needs per pixel, worked out once. The emphasis depends on a pixel only
// through max - min of its components (the spread is twice that), so 256 entries cover
// every pixel exactly; a grey output pixel holds its level in all three bytes.
struct Tables {
  // The emphasis level by max - min. Aligned so that vector code may load it whole.
  alignas(64) std::array<std::uint8_t, 256> level{};
  // 8-bit output index by input index.
  alignas(64) std::array<std::uint8_t, 256> index{};
  // Which levels take the colouring colour: none, or those at or below `cut` (255: all).
  bool colored = false;
  std::uint8_t cut = 0;
  // The colour a coloured 24- or 32-bit pixel gets.
  std::uint8_t colorBlue = 0;
  std::uint8_t colorGreen = 0;
  std::uint8_t colorRed = 0;
  // Write the output with non-temporal stores: for images much larger than the caches, when
  // the output goes to a fresh buffer. Saves reading the destination lines before
  // overwriting them.
  bool stream = false;
};

// Rewrites w pixels of bytesPerPixel (1, 3 or 4) bytes from src into dst (src == dst is
// allowed) through the best instruction set the processor has, or the one a TargetPin
// names.
void RewriteRow(const std::uint8_t* src, std::uint8_t* dst, int w, int bytesPerPixel,
                const Tables& t);

// The instruction sets the kernels are built for that this processor runs, best first.
std::vector<std::int64_t> Targets();
const char* TargetName(std::int64_t target);

// While it lives, the kernels run with the given instruction set (one of Targets()). For
// tests and benchmarks; not thread-safe.
class TargetPin {
 public:
  explicit TargetPin(std::int64_t target);
  ~TargetPin();
  TargetPin(const TargetPin&) = delete;
  TargetPin& operator=(const TargetPin&) = delete;
};

// Output size from which a run into a fresh buffer uses non-temporal stores.
inline constexpr std::size_t kStreamBytes = std::size_t{16} << 20;

// Detection as Detect does it; `stream` overrides the size rule for non-temporal stores
// (for tests).
enum class Stream { kBySize, kAlways, kNever };
void DetectWith(TBitmap& bmp, const DetectionParams& p, Stream stream = Stream::kBySize);

}  // namespace venule::rows
