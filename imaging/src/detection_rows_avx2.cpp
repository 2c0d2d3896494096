// The 24- and 32-bit row kernels with AVX2: eight pixels per step, the output looked up with
// one gather from the 256-entry colour table. For processors without the AVX-512 byte
// permutes; compiled for AVX2 only inside these functions and chosen at run time.
#include <cstdint>
#include <cstring>

#include "detection_rows.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VENULE_HAVE_AVX2_ROWS 1
#include <immintrin.h>
#endif

namespace venule::rows {

#if VENULE_HAVE_AVX2_ROWS

namespace {

#define VENULE_AVX2 __attribute__((target("avx2")))

VENULE_AVX2 inline __m256i Spread(__m256i b, __m256i g, __m256i r) {
  const __m256i mx = _mm256_max_epi32(_mm256_max_epi32(b, g), r);
  const __m256i mn = _mm256_min_epi32(_mm256_min_epi32(b, g), r);
  return _mm256_sub_epi32(mx, mn);
}

VENULE_AVX2 void Row24(const std::uint8_t* src, std::uint8_t* dst, int w, const Tables& t) {
  const auto* table = reinterpret_cast<const int*>(t.bgr.data());
  // Within each 128-bit lane: pixel k's blue, green or red byte into dword k.
  const __m256i pickB =
      _mm256_setr_epi8(0, -1, -1, -1, 3, -1, -1, -1, 6, -1, -1, -1, 9, -1, -1, -1, 0, -1, -1, -1, 3,
                       -1, -1, -1, 6, -1, -1, -1, 9, -1, -1, -1);
  const __m256i pickG = _mm256_add_epi8(pickB, _mm256_set1_epi32(1));
  const __m256i pickR = _mm256_add_epi8(pickB, _mm256_set1_epi32(2));
  // Within each lane: the three low bytes of dwords 0..3 packed into bytes 0..11.
  const __m256i pack = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0,
                                        1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  int x = 0;
  // Each step reads 32 bytes for its 24: keep the four extra ones inside the row.
  for (; x + 10 <= w; x += 8, src += 24, dst += 24) {
    const __m256i v = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(src + 12),
                                          reinterpret_cast<const __m128i*>(src));
    const __m256i m = Spread(_mm256_shuffle_epi8(v, pickB), _mm256_shuffle_epi8(v, pickG),
                             _mm256_shuffle_epi8(v, pickR));
    const __m256i o = _mm256_shuffle_epi8(_mm256_i32gather_epi32(table, m, 4), pack);
    // Twelve bytes per lane, stored as 8 + 4 so that nothing past this step's pixels is
    // written (with src == dst those bytes are still to be read).
    const __m128i lo = _mm256_castsi256_si128(o);
    const __m128i hi = _mm256_extracti128_si256(o, 1);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), lo);
    const auto lo2 = static_cast<std::uint32_t>(_mm_extract_epi32(lo, 2));
    std::memcpy(dst + 8, &lo2, 4);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 12), hi);
    const auto hi2 = static_cast<std::uint32_t>(_mm_extract_epi32(hi, 2));
    std::memcpy(dst + 20, &hi2, 4);
  }
  ScalarKernels().row24(src, dst, w - x, t);
}

VENULE_AVX2 void Row32(const std::uint8_t* src, std::uint8_t* dst, int w, const Tables& t) {
  const auto* table = reinterpret_cast<const int*>(t.bgr.data());
  const __m256i low = _mm256_set1_epi32(0xFF);
  const __m256i fourth = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  int x = 0;
  for (; x + 8 <= w; x += 8, src += 32, dst += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
    const __m256i m =
        Spread(_mm256_and_si256(v, low), _mm256_and_si256(_mm256_srli_epi32(v, 8), low),
               _mm256_and_si256(_mm256_srli_epi32(v, 16), low));
    const __m256i o =
        _mm256_or_si256(_mm256_i32gather_epi32(table, m, 4), _mm256_and_si256(v, fourth));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), o);
  }
  ScalarKernels().row32(src, dst, w - x, t);
}

bool HaveAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

}  // namespace

const Kernels* Avx2Kernels() {
  // A byte lookup gains nothing from a gather: 8-bit rows stay scalar.
  static const Kernels kernels{ScalarKernels().row8, Row24, Row32};
  static const bool available = HaveAvx2();
  return available ? &kernels : nullptr;
}

#else

const Kernels* Avx2Kernels() { return nullptr; }

#endif

}  // namespace venule::rows
