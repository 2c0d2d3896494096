// Row kernels of the detection and what they need per run. Internal to the imaging library;
// the tests reach it to check every kernel set the machine can run.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "venule/bitmap.h"
#include "venule/detection.h"

namespace venule::rows {

// Everything a run needs per pixel, worked out once. The emphasis depends on a pixel only
// through max - min of its components (the spread is twice that), so 256 entries cover
// every pixel exactly.
struct Tables {
  // 24- and 32-bit output by max - min: blue, green, red in bytes 0..2.
  std::array<std::uint32_t, 256> bgr{};
  // The emphasis level by max - min.
  std::array<std::uint8_t, 256> level{};
  // Which levels take the colouring colour: none, all, or those at or below `cut`.
  enum class Coloring { kNone, kAll, kAtOrBelow } coloring = Coloring::kNone;
  std::uint8_t cut = 0;
  // The colour a coloured 24- or 32-bit pixel gets, as blue, green, red bytes; and the same
  // three bytes repeated, so that any run of output bytes finds its pattern at its offset.
  std::uint32_t colorBgr = 0;
  std::array<std::uint8_t, 192> colorPattern{};
  // 8-bit output index by input index.
  std::array<std::uint8_t, 256> index{};
  // Write the output with non-temporal stores where the kernel can: for images much larger
  // than the caches, when the output goes to a fresh buffer. Saves reading the destination
  // lines before overwriting them.
  bool stream = false;
};

// A row function rewrites w pixels from src into dst; src == dst is allowed.
using RowFn = void (*)(const std::uint8_t* src, std::uint8_t* dst, int w, const Tables& t);

struct Kernels {
  RowFn row8;
  RowFn row24;
  RowFn row32;
};

// One pixel at a time; runs everywhere.
const Kernels& ScalarKernels();
// 64 pixels at a time with AVX-512 byte permutes, or nullptr when the processor (or the
// build) has none.
const Kernels* VectorKernels();
// 8 pixels at a time with AVX2 gathers (8-bit rows scalar), or nullptr.
const Kernels* Avx2Kernels();
// The fastest set this processor runs.
const Kernels& BestKernels();

// Output size from which a run into a fresh buffer uses non-temporal stores.
inline constexpr std::size_t kStreamBytes = std::size_t{16} << 20;

// Detection through the given kernels; Detect picks the best the machine has. `stream`
// overrides the size rule for non-temporal stores (for tests).
enum class Stream { kBySize, kAlways, kNever };
void DetectWith(TBitmap& bmp, const DetectionParams& p, const Kernels& kernels,
                Stream stream = Stream::kBySize);

}  // namespace venule::rows
