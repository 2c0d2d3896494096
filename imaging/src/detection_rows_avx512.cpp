// The row kernels with AVX-512 byte permutes (VBMI): 64 pixels per step, the 256-entry
// tables looked up with two-register permutes. Compiled for that instruction set only inside
// these functions and chosen at run time, so the library still runs on any x86-64.
#include "detection_rows.h"

#include <cstdint>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VENULE_HAVE_AVX512_ROWS 1
#include <immintrin.h>
#endif

namespace venule::rows {

#if VENULE_HAVE_AVX512_ROWS

namespace {

#define VENULE_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi")))

// Byte index vectors, made once.
struct Indices {
  // 24-bit: lane i of plane k is byte 3i + k of the 192 input bytes; lanes whose byte is
  // past 127 come from the second and third registers.
  alignas(64) std::uint8_t lo24[3][64];
  alignas(64) std::uint8_t hi24[3][64];
  std::uint64_t hiMask24[3];
  // 24-bit output register j, byte t: the level of pixel (64j + t) / 3.
  alignas(64) std::uint8_t out24[3][64];
  // 32-bit: lane i of plane k is byte 4i + k, lanes 32..63 from the second register pair.
  alignas(64) std::uint8_t plane32[3][64];
  // 32-bit output register j, byte t: the level of pixel 16j + t / 4.
  alignas(64) std::uint8_t out32[4][64];

  Indices() {
    for (int k = 0; k < 3; ++k) {
      hiMask24[k] = 0;
      for (int i = 0; i < 64; ++i) {
        const int b = 3 * i + k;
        lo24[k][i] = static_cast<std::uint8_t>(b & 127);
        hi24[k][i] = static_cast<std::uint8_t>((b - 64) & 127);
        if (b >= 128) hiMask24[k] |= std::uint64_t{1} << i;
        plane32[k][i] = static_cast<std::uint8_t>((4 * i + k) & 127);
      }
    }
    for (int j = 0; j < 3; ++j) {
      for (int t = 0; t < 64; ++t) out24[j][t] = static_cast<std::uint8_t>((64 * j + t) / 3);
    }
    for (int j = 0; j < 4; ++j) {
      for (int t = 0; t < 64; ++t) out32[j][t] = static_cast<std::uint8_t>(16 * j + t / 4);
    }
  }
};

const Indices& Idx() {
  static const Indices indices;
  return indices;
}

VENULE_AVX512 inline __m512i Load(const void* p) { return _mm512_loadu_si512(p); }

// a[idx] per byte. The unmasked intrinsic starts from an undefined register, which some
// compilers take for an uninitialised read.
VENULE_AVX512 inline __m512i Permute(__m512i idx, __m512i a) {
  return _mm512_maskz_permutexvar_epi8(~__mmask64{0}, idx, a);
}

// table[v] for every byte v, with a 256-byte table in four registers.
VENULE_AVX512 inline __m512i Lookup(__m512i v, const __m512i tab[4]) {
  const __m512i lo = _mm512_permutex2var_epi8(tab[0], v, tab[1]);
  const __m512i hi = _mm512_permutex2var_epi8(tab[2], v, tab[3]);
  return _mm512_mask_blend_epi8(_mm512_movepi8_mask(v), lo, hi);
}

// Pixels to do one at a time before dst + bpp * pixels is 64-byte aligned, when streaming.
inline int AlignHead(const std::uint8_t* dst, int bpp, int w, const Tables& t) {
  if (!t.stream) return 0;
  const auto misalign = static_cast<int>(reinterpret_cast<std::uintptr_t>(dst) & 63);
  int head = 0;
  switch (bpp) {
    case 1:
      head = (64 - misalign) & 63;
      break;
    case 3:
      // 43 is the inverse of 3 modulo 64.
      head = ((64 - misalign) * 43) & 63;
      break;
    default:
      // Rows and pixels are 4-byte aligned.
      head = ((64 - misalign) & 63) / 4;
      break;
  }
  return head < w ? head : w;
}

template <bool kStream>
VENULE_AVX512 inline void Store(std::uint8_t* dst, __m512i v) {
  if constexpr (kStream) {
    _mm512_stream_si512(reinterpret_cast<__m512i*>(dst), v);
  } else {
    _mm512_storeu_si512(dst, v);
  }
}

VENULE_AVX512 inline __mmask64 ColoredLanes(__m512i level, const Tables& t) {
  switch (t.coloring) {
    case Tables::Coloring::kNone:
      return 0;
    case Tables::Coloring::kAll:
      return ~__mmask64{0};
    case Tables::Coloring::kAtOrBelow:
      break;
  }
  return _mm512_cmple_epu8_mask(level, _mm512_set1_epi8(static_cast<char>(t.cut)));
}

VENULE_AVX512 inline __m512i Spread(__m512i a, __m512i b, __m512i c) {
  const __m512i mx = _mm512_max_epu8(_mm512_max_epu8(a, b), c);
  const __m512i mn = _mm512_min_epu8(_mm512_min_epu8(a, b), c);
  return _mm512_sub_epi8(mx, mn);
}

// The store kind is a template argument so that the loop holds no branch for it.
template <bool kStream>
VENULE_AVX512 void Row24Steps(const std::uint8_t* src, std::uint8_t* dst, int w, const Tables& t) {
  const Indices& ix = Idx();
  const __m512i levels[4] = {Load(&t.level[0]), Load(&t.level[64]), Load(&t.level[128]),
                             Load(&t.level[192])};
  __m512i lo[3], hi[3], out[3], pattern[3];
  for (int k = 0; k < 3; ++k) {
    lo[k] = Load(ix.lo24[k]);
    hi[k] = Load(ix.hi24[k]);
    out[k] = Load(ix.out24[k]);
    // 64 is 1 modulo 3, so register j starts the pattern at its phase j.
    pattern[k] = Load(&t.colorPattern[64 * static_cast<std::size_t>(k)]);
  }
  const __m512i cut = _mm512_set1_epi8(static_cast<char>(t.cut));
  const int head = AlignHead(dst, 3, w, t);
  ScalarKernels().row24(src, dst, head, t);
  src += 3 * head;
  dst += 3 * head;
  int x = head;
  for (; x + 64 <= w; x += 64, src += 192, dst += 192) {
    const __m512i v0 = Load(src);
    const __m512i v1 = Load(src + 64);
    const __m512i v2 = Load(src + 128);
    __m512i plane[3];
    for (int k = 0; k < 3; ++k) {
      plane[k] = _mm512_mask_blend_epi8(ix.hiMask24[k], _mm512_permutex2var_epi8(v0, lo[k], v1),
                                        _mm512_permutex2var_epi8(v1, hi[k], v2));
    }
    const __m512i level = Lookup(Spread(plane[0], plane[1], plane[2]), levels);
    __m512i o[3];
    for (int j = 0; j < 3; ++j) o[j] = Permute(out[j], level);
    switch (t.coloring) {
      case Tables::Coloring::kNone:
        break;
      case Tables::Coloring::kAll:
        for (int j = 0; j < 3; ++j) o[j] = pattern[j];
        break;
      case Tables::Coloring::kAtOrBelow:
        // Every output byte holds its pixel's level, so it can be compared where it is.
        for (int j = 0; j < 3; ++j) {
          o[j] = _mm512_mask_blend_epi8(_mm512_cmple_epu8_mask(o[j], cut), o[j], pattern[j]);
        }
        break;
    }
    Store<kStream>(dst, o[0]);
    Store<kStream>(dst + 64, o[1]);
    Store<kStream>(dst + 128, o[2]);
  }
  if constexpr (kStream) _mm_sfence();
  ScalarKernels().row24(src, dst, w - x, t);
}

// The store kind is a template argument so that the loop holds no branch for it.
template <bool kStream>
VENULE_AVX512 void Row32Steps(const std::uint8_t* src, std::uint8_t* dst, int w, const Tables& t) {
  const Indices& ix = Idx();
  const __m512i levels[4] = {Load(&t.level[0]), Load(&t.level[64]), Load(&t.level[128]),
                             Load(&t.level[192])};
  const __m512i planeIdx[3] = {Load(ix.plane32[0]), Load(ix.plane32[1]), Load(ix.plane32[2])};
  const __m512i outIdx[4] = {Load(ix.out32[0]), Load(ix.out32[1]), Load(ix.out32[2]),
                             Load(ix.out32[3])};
  const __m512i fourth = _mm512_set1_epi32(static_cast<int>(0xFF000000u));
  const __m512i color = _mm512_set1_epi32(static_cast<int>(t.colorBgr));
  constexpr __mmask64 kUpperHalf = 0xFFFFFFFF00000000ull;
  constexpr __mmask64 kColorBytes = 0x7777777777777777ull;
  const int head = AlignHead(dst, 4, w, t);
  ScalarKernels().row32(src, dst, head, t);
  src += 4 * head;
  dst += 4 * head;
  int x = head;
  for (; x + 64 <= w; x += 64, src += 256, dst += 256) {
    const __m512i v[4] = {Load(src), Load(src + 64), Load(src + 128), Load(src + 192)};
    __m512i plane[3];
    for (int k = 0; k < 3; ++k) {
      plane[k] =
          _mm512_mask_blend_epi8(kUpperHalf, _mm512_permutex2var_epi8(v[0], planeIdx[k], v[1]),
                                 _mm512_permutex2var_epi8(v[2], planeIdx[k], v[3]));
    }
    const __m512i level = Lookup(Spread(plane[0], plane[1], plane[2]), levels);
    const __mmask64 colored = ColoredLanes(level, t);
    for (int j = 0; j < 4; ++j) {
      const __m512i kept = _mm512_and_si512(v[j], fourth);
      __m512i o =
          _mm512_or_si512(_mm512_maskz_permutexvar_epi8(kColorBytes, outIdx[j], level), kept);
      const auto lanes = static_cast<__mmask16>(colored >> (16 * j));
      o = _mm512_mask_blend_epi32(lanes, o, _mm512_or_si512(color, kept));
      Store<kStream>(dst + 64 * j, o);
    }
  }
  if constexpr (kStream) _mm_sfence();
  ScalarKernels().row32(src, dst, w - x, t);
}

// The store kind is a template argument so that the loop holds no branch for it.
template <bool kStream>
VENULE_AVX512 void Row8Steps(const std::uint8_t* src, std::uint8_t* dst, int w, const Tables& t) {
  const __m512i index[4] = {Load(&t.index[0]), Load(&t.index[64]), Load(&t.index[128]),
                            Load(&t.index[192])};
  int x = AlignHead(dst, 1, w, t);
  ScalarKernels().row8(src, dst, x, t);
  for (; x + 64 <= w; x += 64) Store<kStream>(dst + x, Lookup(Load(src + x), index));
  if constexpr (kStream) _mm_sfence();
  ScalarKernels().row8(src + x, dst + x, w - x, t);
}

void Row24(const std::uint8_t* src, std::uint8_t* dst, int w, const Tables& t) {
  t.stream ? Row24Steps<true>(src, dst, w, t) : Row24Steps<false>(src, dst, w, t);
}

void Row32(const std::uint8_t* src, std::uint8_t* dst, int w, const Tables& t) {
  t.stream ? Row32Steps<true>(src, dst, w, t) : Row32Steps<false>(src, dst, w, t);
}

void Row8(const std::uint8_t* src, std::uint8_t* dst, int w, const Tables& t) {
  t.stream ? Row8Steps<true>(src, dst, w, t) : Row8Steps<false>(src, dst, w, t);
}

bool HaveAvx512Rows() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vbmi");
}

}  // namespace

const Kernels* VectorKernels() {
  static const Kernels kernels{Row8, Row24, Row32};
  static const bool available = HaveAvx512Rows();
  return available ? &kernels : nullptr;
}

#else

const Kernels* VectorKernels() { return nullptr; }

#endif

}  // namespace venule::rows
