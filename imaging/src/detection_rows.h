// Row kernels of the detection and what they need per run. Internal to the imaging library;
// the tests and benchmarks reach it to run every instruction set the processor has.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "venule/bitmap.h"
#include "venule/detection.h"

namespace venule::rows {

// What the vector code computes in place of a table read, when it gives every entry.
// Saturating: v + up, then - down. Covers the identity, a shift and a constant.
struct Offset {
  std::uint8_t up = 0;
  std::uint8_t down = 0;
};
// v clamped to [lo, hi], then t = v * mul + add in 16-bit lanes (wrapping; the lane is read
// as signed), t >> shift (arithmetic), made even where halvesToEven and the bits shifted
// out are all zero, then clamped to 0..255.
struct Line {
  std::uint8_t lo = 0;
  std::uint8_t hi = 255;
  std::uint16_t mul = 0;
  std::uint16_t add = 0;
  int shift = 0;
  bool halvesToEven = false;
};

// A 256-entry byte table and the cheapest exact way to apply it.
struct ByteMap {
  enum class Form : std::uint8_t { kOffset, kLine, kTable };
  // Aligned so that vector code may load it whole.
  alignas(64) std::array<std::uint8_t, 256> table{};
  Form form = Form::kTable;
  Offset offset;
  Line line;
};

// What each form gives for v, lane by lane as the vector code computes it.
std::uint8_t Apply(const Offset& f, std::uint8_t v);
std::uint8_t Apply(const Line& f, std::uint8_t v);

// The emphasis by max - min as a line: exact wherever the level needs no rounding by other
// than a power of two and nothing wraps. Still to be checked against the table.
std::optional<Line> EmphasisLine(std::int32_t a, std::int32_t c);

// Sets map.form to the cheapest form that reproduces every entry of map.table: an offset,
// else `line` when given, else the table itself.
void ChooseForm(ByteMap& map, const std::optional<Line>& line = std::nullopt);

// Everything a run needs per pixel, worked out once. The emphasis depends on a pixel only
// through max - min of its components (the spread is twice that), so 256 entries cover
// every pixel exactly; a grey output pixel holds its level in all three bytes.
struct Tables {
  // The emphasis level by max - min.
  ByteMap level;
  // 8-bit output index by input index.
  ByteMap index;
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

// The tables for one run of the detection on bmp.
Tables MakeTables(const TBitmap& bmp, const DetectionParams& p);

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
void DetectWith(TBitmap& bmp, const DetectionParams& p, Stream stream = Stream::kBySize,
                int threads = kDetectionThreadsBySize);

}  // namespace venule::rows
