// Helpers shared by the imaging tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "venule/bitmap.h"

namespace venule::testing {

// Restores the allocation limit on leaving the scope, whatever the test did.
class AllocationLimitGuard {
 public:
  explicit AllocationLimitGuard(std::size_t bytes) : saved_(PixelAllocationLimit()) {
    SetPixelAllocationLimit(bytes);
  }
  ~AllocationLimitGuard() { SetPixelAllocationLimit(saved_); }
  AllocationLimitGuard(const AllocationLimitGuard&) = delete;
  AllocationLimitGuard& operator=(const AllocationLimitGuard&) = delete;

 private:
  std::size_t saved_;
};

inline std::vector<TColor> GreyPalette() {
  std::vector<TColor> pal(256);
  for (int i = 0; i < 256; ++i) pal[static_cast<std::size_t>(i)] = GreyColor(i);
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

// A bitmap whose pixel (x, y) reads colors[y][x]; 8-bit bitmaps get the grey palette.
inline TBitmap FromRows(const std::vector<std::vector<TColor>>& colors, TPixelFormat format) {
  const int h = static_cast<int>(colors.size());
  const int w = h == 0 ? 0 : static_cast<int>(colors[0].size());
  TBitmap bmp(w, h, format);
  if (format == TPixelFormat::pf8bit) bmp.SetPalette(GreyPalette());
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      bmp.SetPixel(x, y, colors[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)]);
    }
  }
  return bmp;
}

}  // namespace venule::testing
