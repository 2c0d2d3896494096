#include "detection_rows.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace venule::rows {

namespace {

std::size_t SpreadIndex(int r, int g, int b) {
  return static_cast<std::size_t>(std::max({r, g, b}) - std::min({r, g, b}));
}

std::uint32_t Load32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

void Store32(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, sizeof v); }

int Byte(std::uint32_t v, int k) { return static_cast<int>((v >> (8 * k)) & 0xFF); }

// Each group of pixels is read whole before its bytes are written, so src == dst works.
void Row24(const std::uint8_t* src, std::uint8_t* dst, int w, const Tables& t) {
  int x = 0;
  if constexpr (std::endian::native == std::endian::little) {
    // Four pixels in three words: fewer and wider memory accesses than byte by byte.
    for (; x + 4 <= w; x += 4, src += 12, dst += 12) {
      const std::uint32_t w0 = Load32(src);
      const std::uint32_t w1 = Load32(src + 4);
      const std::uint32_t w2 = Load32(src + 8);
      const std::uint32_t o0 = t.bgr[SpreadIndex(Byte(w0, 2), Byte(w0, 1), Byte(w0, 0))];
      const std::uint32_t o1 = t.bgr[SpreadIndex(Byte(w1, 1), Byte(w1, 0), Byte(w0, 3))];
      const std::uint32_t o2 = t.bgr[SpreadIndex(Byte(w2, 0), Byte(w1, 3), Byte(w1, 2))];
      const std::uint32_t o3 = t.bgr[SpreadIndex(Byte(w2, 3), Byte(w2, 2), Byte(w2, 1))];
      Store32(dst, o0 | o1 << 24);
      Store32(dst + 4, o1 >> 8 | o2 << 16);
      Store32(dst + 8, o2 >> 16 | o3 << 8);
    }
  }
  for (; x < w; ++x, src += 3, dst += 3) {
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

const Kernels& BestKernels() {
  if (const Kernels* k = VectorKernels()) return *k;
  if (const Kernels* k = Avx2Kernels()) return *k;
  return ScalarKernels();
}

}  // namespace venule::rows
