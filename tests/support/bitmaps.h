// Bitmaps built for the tests and their stored bytes.
#pragma once

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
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

// How many of the pages of [p, p + bytes) are in memory, as mincore reports them: a fresh
// mapping has none until written. Where nothing can be measured (mincore fails, or there
// are no bytes) it fails the test, naming the reason, and reports no pages.
struct Residency {
  std::size_t resident = 0;
  std::size_t pages = 0;
};
inline Residency PagesResident(const void* p, std::size_t bytes) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto first = reinterpret_cast<std::uintptr_t>(p) & ~(page - 1);
  const auto end = reinterpret_cast<std::uintptr_t>(p) + bytes;
  if (bytes == 0) {
    ADD_FAILURE() << "residency: no pages to measure";
    return {};
  }
  std::vector<unsigned char> flags((end - first + page - 1) / page);
  if (mincore(reinterpret_cast<void*>(first), end - first, flags.data()) != 0) {
    ADD_FAILURE() << "residency: mincore: " << std::strerror(errno);
    return {};
  }
  Residency r;
  r.pages = flags.size();
  for (const unsigned char f : flags) r.resident += f & 1;
  return r;
}
inline Residency PixelResidency(const TBitmap& bmp) {
  return PagesResident(bmp.Bits(), bmp.Stride() * static_cast<std::size_t>(bmp.Height()));
}

// Whether the page at p is mapped in this process; a failure that does not mean "not
// mapped" fails the test.
inline bool IsMappedPage(const void* p) {
  unsigned char resident = 0;
  if (mincore(const_cast<void*>(p), 1, &resident) == 0) return true;
  if (errno != ENOMEM) ADD_FAILURE() << "mapped page: mincore: " << std::strerror(errno);
  return false;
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
