// Kernels of the turns in venule/orientation.h: stored rows written out as upright columns
// (a transpose, in tiles held in vector registers) and rows mirrored. Internal to the
// imaging library; the tests and benchmarks reach it to run every instruction set.
#pragma once

#include <cstddef>
#include <cstdint>

namespace venule::turn {

// `rows` stored rows of `width` pixels of bytesPerPixel (1, 3 or 4) bytes each. Stored row j
// starts at src + j * srcStep; its pixel x lands as pixel j of the upright row that starts
// at dst + x * dstStep. Either step may be negative. Reads and writes no byte outside those
// pixels, so the rows may be a bitmap's own. With `stream`, whole cache lines of the upright
// rows are written with non-temporal stores (for bitmaps much larger than the caches; the
// stores are fenced before the call returns).
struct Transpose {
  const std::uint8_t* src = nullptr;
  std::ptrdiff_t srcStep = 0;
  int rows = 0;
  std::uint8_t* dst = nullptr;
  std::ptrdiff_t dstStep = 0;
  int width = 0;
  int bytesPerPixel = 3;
  bool stream = false;
};

void RowsToColumns(const Transpose& t);

// Stored rows that RowsToColumns writes out as one piece of each upright row: 256 bytes of
// one-byte pixels, 192 of three, 256 of four. Fewer rows per call leave cache lines of the
// upright rows part-written, to be read back for the next call's part.
constexpr int PieceRows(int bytesPerPixel) { return bytesPerPixel == 1 ? 256 : 64; }

// The `width` pixels of src written into dst right to left; src == dst mirrors in place.
void MirrorRow(const std::uint8_t* src, std::uint8_t* dst, int width, int bytesPerPixel);

}  // namespace venule::turn
