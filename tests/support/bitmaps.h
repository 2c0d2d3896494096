// Bitmaps built for the tests and their stored bytes.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "allocation_limit.h"
#include "venule/bitmap.h"

namespace venule::test {

inline std::vector<TColor> GrayPalette() {
  std::vector<TColor> pal(256);
  for (int i = 0; i < 256; ++i) pal[static_cast<std::size_t>(i)] = GrayColor(i);
  return pal;
}

// Every stored byte, row padding included.
inline std::vector<std::uint8_t> StoredBytes(const TBitmap& bmp) {
  std::vector<std::uint8_t> bytes;
  for (int y = 0; y < bmp.Height(); ++y) {
    const std::uint8_t* row = bmp.ScanLine(y);
    bytes.insert(bytes.end(), row, row + bmp.Stride());
  }
  return bytes;
}

// How many of the pages a bitmap's pixels span are in memory, as mincore reports them: a
// fresh mapping has none until written.
struct Residency {
  std::size_t resident = 0;
  std::size_t pages = 0;
};
inline Residency PixelResidency(const TBitmap& bmp) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto first = reinterpret_cast<std::uintptr_t>(bmp.Bits()) & ~(page - 1);
  const auto end = reinterpret_cast<std::uintptr_t>(bmp.Bits()) + bmp.Stride() * bmp.Height();
  std::vector<unsigned char> flags((end - first + page - 1) / page);
  Residency r;
  if (mincore(reinterpret_cast<void*>(first), end - first, flags.data()) != 0) return r;
  r.pages = flags.size();
  for (const unsigned char f : flags) r.resident += f & 1;
  return r;
}

// The tests' picture generator: a bitmap whose pixel (x, y) is written as pixel(x, y) gives
// it; 8-bit bitmaps get the grey palette. Pixels are asked for in raster order (rows, then
// pixels), so a generator may draw from a random sequence as it goes.
inline TBitmap PictureOf(int width, int height, TPixelFormat format,
                         const std::function<TColor(int x, int y)>& pixel) {
  TBitmap bmp(width, height, format);
  if (format == TPixelFormat::pf8bit) bmp.SetPalette(GrayPalette());
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) bmp.SetPixel(x, y, pixel(x, y));
  }
  return bmp;
}

// A bitmap whose pixel (x, y) reads colors[y][x].
inline TBitmap FromRows(const std::vector<std::vector<TColor>>& colors, TPixelFormat format) {
  const int h = static_cast<int>(colors.size());
  const int w = h == 0 ? 0 : static_cast<int>(colors[0].size());
  return PictureOf(w, h, format, [&colors](int x, int y) {
    return colors[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
  });
}

}  // namespace venule::test
