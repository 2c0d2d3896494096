#include "detection_rows.h"

#include <algorithm>

namespace venule::rows {

namespace {

std::size_t SpreadIndex(int r, int g, int b) {
  return static_cast<std::size_t>(std::max({r, g, b}) - std::min({r, g, b}));
}

// Each pixel is read whole before its bytes are written, so src == dst works.
void Row24(const std::uint8_t* src, std::uint8_t* dst, int w, const Tables& t) {
  for (int x = 0; x < w; ++x, src += 3, dst += 3) {
    const std::uint32_t v = t.bgr[SpreadIndex(src[2], src[1], src[0])];
    dst[0] = static_cast<std::uint8_t>(v);
    dst[1] = static_cast<std::uint8_t>(v >> 8);
    dst[2] = static_cast<std::uint8_t>(v >> 16);
  }
}

void Row32(const std::uint8_t* src, std::uint8_t* dst, int w, const Tables& t) {
  for (int x = 0; x < w; ++x, src += 4, dst += 4) {
    const std::uint32_t v = t.bgr[SpreadIndex(src[2], src[1], src[0])];
    dst[0] = static_cast<std::uint8_t>(v);
    dst[1] = static_cast<std::uint8_t>(v >> 8);
    dst[2] = static_cast<std::uint8_t>(v >> 16);
    dst[3] = src[3];  // a pixel write leaves the fourth byte alone
  }
}

void Row8(const std::uint8_t* src, std::uint8_t* dst, int w, const Tables& t) {
  for (int x = 0; x < w; ++x) dst[x] = t.index[src[x]];
}

}  // namespace

const Kernels& ScalarKernels() {
  static const Kernels kernels{Row8, Row24, Row32};
  return kernels;
}

}  // namespace venule::rows
