// The turns' kernels, written once with Highway and compiled for every instruction set it
// knows; the best one the processor runs is chosen at run time.
//
// Rows become columns in square tiles transposed in registers: 16 x 16 pixels of one byte,
// 4 x 4 of four bytes, and 4 x 4 of three bytes, spread to four bytes a pixel for the
// transpose and packed again after it. Each tile is transposed by the perfect shuffle:
// log2(n) rounds that interleave row i with row i + n/2, the same operation every round.
// That operation works within 128-bit blocks, so a 256- or 512-bit vector (AVX2, AVX-512)
// holds two or four tiles side by side, each block its own; elsewhere a vector is one tile.
// The tiles fill a stage of a few dozen upright rows on the stack, and each staged piece of
// an upright row is then copied into the bitmap in one go (see kBlockColumns).
#include "turn_kernels.h"

#include <hwy/base.h>

#include <cstring>

// The row kernels of the detection are built for AVX-512 VBMI as well; the same set here
// keeps one instruction-set pin (detection_rows.h) valid for both.
#ifndef HWY_WANT_AVX3_DL
#define HWY_WANT_AVX3_DL
#endif

#ifndef VENULE_TURN_KERNELS_SHARED
#define VENULE_TURN_KERNELS_SHARED

namespace venule::turn {

// Pixels one by one: the edges the tiles leave, and every pixel where no vector runs. Stored
// columns [x0, x1) of stored rows [j0, j1).
template <int kBytes>
void TransposeOneByOne(const Transpose& t, int x0, int x1, int j0, int j1) {
  for (int x = x0; x < x1; ++x) {
    std::uint8_t* out = t.dst + x * t.dstStep;
    const std::uint8_t* in = t.src + static_cast<std::ptrdiff_t>(x) * kBytes;
    for (int j = j0; j < j1; ++j) {
      std::memcpy(out + static_cast<std::ptrdiff_t>(j) * kBytes, in + j * t.srcStep, kBytes);
    }
  }
}

inline void TransposeOneByOne(const Transpose& t, int x0, int x1, int j0, int j1) {
  switch (t.bytesPerPixel) {
    case 1:
      return TransposeOneByOne<1>(t, x0, x1, j0, j1);
    case 4:
      return TransposeOneByOne<4>(t, x0, x1, j0, j1);
    default:
      return TransposeOneByOne<3>(t, x0, x1, j0, j1);
  }
}

// Pixels [left, right) of a row mirrored pair by pair from both ends inwards; src may be
// dst.
template <int kBytes>
void MirrorOneByOne(const std::uint8_t* src, std::uint8_t* dst, int left, int right) {
  for (int l = left, r = right - 1; l <= r; ++l, --r) {
    std::uint8_t a[kBytes];
    std::uint8_t b[kBytes];
    std::memcpy(a, src + static_cast<std::ptrdiff_t>(l) * kBytes, kBytes);
    std::memcpy(b, src + static_cast<std::ptrdiff_t>(r) * kBytes, kBytes);
    std::memcpy(dst + static_cast<std::ptrdiff_t>(l) * kBytes, b, kBytes);
    std::memcpy(dst + static_cast<std::ptrdiff_t>(r) * kBytes, a, kBytes);
  }
}

inline void MirrorOneByOne(const std::uint8_t* src, std::uint8_t* dst, int left, int right,
                           int bytesPerPixel) {
  switch (bytesPerPixel) {
    case 1:
      return MirrorOneByOne<1>(src, dst, left, right);
    case 4:
      return MirrorOneByOne<4>(src, dst, left, right);
    default:
      return MirrorOneByOne<3>(src, dst, left, right);
  }
}

// Lookups that reverse sixteen three-byte pixels held in three vectors A, B and C: output
// byte k of the 48 is input byte 45 - 3 * (k / 3) + k % 3, so the first output vector comes
// from bytes 30-47 (B and C), the second from 15-33 (all three), the third from 0-17 (A and
// B). One index vector per input an output draws on (table[out][input]); an index with its
// top bit set gives 0.
struct Reverse48Indices {
  std::uint8_t index[3][3][16] = {};
};

constexpr Reverse48Indices MakeReverse48Indices() {
  Reverse48Indices r;
  for (int k = 0; k < 48; ++k) {
    const int from = 45 - 3 * (k / 3) + k % 3;
    for (int input = 0; input < 3; ++input) {
      r.index[k / 16][input][k % 16] =
          static_cast<std::uint8_t>(input == from / 16 ? from % 16 : 0x80);
    }
  }
  return r;
}

inline constexpr Reverse48Indices kReverse48 = MakeReverse48Indices();

}  // namespace venule::turn

#if HWY_ARCH_ARM_A64
// The NEON kernels, which the SVE instruction sets run (see below).
namespace venule::turn::N_NEON {
void RowsToColumnsImpl(const Transpose& t);
void MirrorRowImpl(const std::uint8_t* src, std::uint8_t* dst, int width, int bytesPerPixel);
}  // namespace venule::turn::N_NEON
#endif

#endif  // VENULE_TURN_KERNELS_SHARED

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "turn_kernels.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
// Included after foreach_target, once per instruction set.
#include <hwy/cache_control.h>
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace venule::turn::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET == HWY_SCALAR

void RowsToColumnsImpl(const Transpose& t) { TransposeOneByOne(t, 0, t.width, 0, t.rows); }

void MirrorRowImpl(const std::uint8_t* src, std::uint8_t* dst, int width, int bytesPerPixel) {
  MirrorOneByOne(src, dst, 0, width, bytesPerPixel);
}

#elif HWY_TARGET == HWY_SVE || HWY_TARGET == HWY_SVE2 || HWY_TARGET == HWY_SVE_256 || \
    HWY_TARGET == HWY_SVE2_128

// SVE vectors have no size the compiler knows, so they cannot be held in arrays or members
// as the tiles below are. The tiles work in 128-bit blocks, which every processor with SVE
// also runs as NEON.
void RowsToColumnsImpl(const Transpose& t) { N_NEON::RowsToColumnsImpl(t); }

void MirrorRowImpl(const std::uint8_t* src, std::uint8_t* dst, int width, int bytesPerPixel) {
  N_NEON::MirrorRowImpl(src, dst, width, bytesPerPixel);
}

#else

using D8 = hn::Full128<std::uint8_t>;
using V8 = hn::Vec<D8>;
// Several tiles side by side where the vectors are wider than a block and the block
// operations are single instructions; one tile a vector elsewhere (on SVE, the 128-bit
// block operations are emulated).
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX2
using DWide = hn::ScalableTag<std::uint8_t>;
#else
using DWide = D8;
#endif

// Rows become columns in blocks: kBlockColumns stored columns of PieceRows stored rows are
// transposed into the stage, then each of the block's upright rows is copied out in one
// piece. Storing the tiles' rows straight into a large bitmap measured about three times
// slower: each upright row then takes 12 or 16 bytes at a time, a few rows apart in time,
// and the processor keeps few such scattered stores in flight, where whole pieces of an
// upright row, one after another, go out nearly as fast as a plain copy.
constexpr int kBlockColumns = 64;
// Bytes from one stage row to the next: room for the longest piece (256 bytes) and a tile's
// 16-byte store past the last pixel; an odd number of 32-byte steps, so that the stage's
// rows spread over the first-level cache's sets.
constexpr std::ptrdiff_t kStageStride = 256 + 32;

// Tiles a vector of d holds side by side.
template <class D>
constexpr int TilesOf(D d) {
  return static_cast<int>(hn::MaxLanes(d) / 16);
}

// Block k of the result from the 16 bytes at p + k * blockStep.
template <class D>
HWY_INLINE hn::Vec<D> LoadBlocks(D d, const std::uint8_t* p, std::ptrdiff_t blockStep) {
  if constexpr (TilesOf(D()) == 1) {
    return hn::LoadU(d, p);
  } else {
    if (blockStep == 16) return hn::LoadU(d, p);
    const hn::Half<D> half;
    return hn::Combine(d, LoadBlocks(half, p + blockStep * TilesOf(half), blockStep),
                       LoadBlocks(half, p, blockStep));
  }
}

// Block k of v to the 16 bytes at p + k * blockStep.
template <class D>
HWY_INLINE void StoreBlocks(D d, hn::Vec<D> v, std::uint8_t* p, std::ptrdiff_t blockStep) {
  if constexpr (TilesOf(D()) == 1) {
    hn::StoreU(v, d, p);
  } else {
    const hn::Half<D> half;
    StoreBlocks(half, hn::LowerHalf(half, v), p, blockStep);
    StoreBlocks(half, hn::UpperHalf(half, v), p + blockStep * TilesOf(half), blockStep);
  }
}

// The perfect shuffle over n rows of lanes of d: afterwards r[i] holds lane i of every row,
// block by block.
template <int n, class D>
HWY_INLINE void TransposeLanes(D d, hn::Vec<D>* r) {
  for (int round = 1; round < n; round *= 2) {
    hn::Vec<D> next[n];
    for (int i = 0; i < n / 2; ++i) {
      next[2 * i] = hn::InterleaveLower(d, r[i], r[i + n / 2]);
      next[2 * i + 1] = hn::InterleaveUpper(d, r[i], r[i + n / 2]);
    }
    for (int i = 0; i < n; ++i) r[i] = next[i];
  }
}

// The byte permutations of three-byte pixels: four of them to a 32-bit lane each, and back.
template <class D>
struct Spread {
  hn::Vec<D> spread;
  hn::Vec<D> pack;
  explicit Spread(D d) {
    alignas(16) static constexpr std::uint8_t kSpread[16] = {0, 1, 2, 0, 3, 4,  5,  0,
                                                             6, 7, 8, 0, 9, 10, 11, 0};
    alignas(16) static constexpr std::uint8_t kPack[16] = {0,  1,  2,  4,  5,  6,  8,  9,
                                                           10, 12, 13, 14, 12, 13, 14, 15};
    spread = hn::LoadDup128(d, kSpread);
    pack = hn::LoadDup128(d, kPack);
  }
};

// Tiles of kBytes-byte pixels, TilesOf(d) side by side, from `in` (stored rows inStep apart)
// into the stage at `out`: stored column c of the group is stage row c. The three-byte
// tiles load each row 16 bytes wide and store each packed 12 bytes 16 wide, the last 4
// landing where the next tile down the stage row goes (or in the stage's spare room).
template <int kBytes, class D>
HWY_INLINE void TileGroup(D d, const std::uint8_t* in, std::ptrdiff_t inStep, std::uint8_t* out,
                          const Spread<D>& bytes3) {
  const hn::Repartition<std::uint32_t, D> d32;
  if constexpr (kBytes == 1) {
    hn::Vec<D> r[16];
    for (int i = 0; i < 16; ++i) r[i] = hn::LoadU(d, in + i * inStep);
    TransposeLanes<16>(d, r);
    for (int i = 0; i < 16; ++i) StoreBlocks(d, r[i], out + i * kStageStride, 16 * kStageStride);
  } else {
    hn::Vec<decltype(d32)> r[4];
    for (int i = 0; i < 4; ++i) {
      hn::Vec<D> row = LoadBlocks(d, in + i * inStep, 4 * kBytes);
      if constexpr (kBytes == 3) row = hn::TableLookupBytes(row, bytes3.spread);
      r[i] = hn::BitCast(d32, row);
    }
    TransposeLanes<4>(d32, r);
    for (int i = 0; i < 4; ++i) {
      hn::Vec<D> row = hn::BitCast(d, r[i]);
      if constexpr (kBytes == 3) row = hn::TableLookupBytes(row, bytes3.pack);
      StoreBlocks(d, row, out + i * kStageStride, 4 * kStageStride);
    }
  }
}

// Groups of tiles of d over stored columns [x, end) (relative to `in`) and stored rows
// [0, rows), a multiple of the tile height; returns the first column not covered. Tiles go
// down a column of tiles, so that each stage row is filled left to right.
template <int kBytes, class D>
HWY_INLINE int TileColumns(D d, const std::uint8_t* in, std::ptrdiff_t inStep, int x, int end,
                           int rows, std::uint8_t* stage) {
  constexpr int kHeight = kBytes == 1 ? 16 : 4;
  const int columns = (kBytes == 1 ? 16 : 4) * TilesOf(d);
  const Spread<D> bytes3(d);
  for (; x + columns <= end; x += columns) {
    for (int j = 0; j < rows; j += kHeight) {
      TileGroup<kBytes>(d, in + j * inStep + x * kBytes, inStep,
                        stage + x * kStageStride + j * kBytes, bytes3);
    }
  }
  return x;
}

// Stored columns [x0, x0 + w) of stored rows [j0, j0 + n) into the stage: its row i holds
// upright row x0 + i from pixel j0 on. Wide tiles, then single tiles, then the edges one
// by one.
template <int kBytes>
void FillStage(const Transpose& t, int x0, int w, int j0, int n, std::uint8_t* stage) {
  const std::ptrdiff_t step = t.srcStep;
  const std::uint8_t* in = t.src + j0 * step + static_cast<std::ptrdiff_t>(x0) * kBytes;
  const int rows = kBytes == 1 ? n / 16 * 16 : n / 4 * 4;
  // Three-byte tiles read 16 bytes a row from each tile's first pixel: 5 1/3 pixels, so the
  // last tile's first pixel lies 6 or more before the stored row's end.
  const int end = kBytes == 3 ? HWY_MIN(w, t.width - x0 - 2) : w;
  int columns = TileColumns<kBytes>(DWide(), in, step, 0, end, rows, stage);
  columns = TileColumns<kBytes>(D8(), in, step, columns, end, rows, stage);
  Transpose edges;
  edges.src = in;
  edges.srcStep = step;
  edges.rows = n;
  edges.dst = stage;
  edges.dstStep = kStageStride;
  edges.width = w;
  edges.bytesPerPixel = kBytes;
  TransposeOneByOne<kBytes>(edges, 0, columns, rows, n);
  TransposeOneByOne<kBytes>(edges, columns, w, 0, n);
}

// The first w stage rows, `bytes` each (at least 16), to the upright rows from dst on, each
// in one piece. With `stream`, whole cache lines go out with non-temporal stores, which
// need not read the line first.
void CopyStage(const std::uint8_t* stage, std::uint8_t* dst, std::ptrdiff_t dstStep, int w,
               std::size_t bytes, bool stream) {
  const D8 d;
  const DWide dw;
  const std::size_t lanes = hn::Lanes(dw);
  for (int i = 0; i < w; ++i, stage += kStageStride, dst += dstStep) {
    std::size_t b = 0;
    if (stream && bytes >= 128) {
      // Up to the first line boundary as below, the bytes before it only.
      const std::size_t line = (64 - (reinterpret_cast<std::uintptr_t>(dst) & 63)) & 63;
      if (line >= 16) {
        for (; b + 16 <= line; b += 16) hn::StoreU(hn::LoadU(d, stage + b), d, dst + b);
        if (b < line) hn::StoreU(hn::LoadU(d, stage + line - 16), d, dst + line - 16);
      } else {
        std::memcpy(dst, stage, line);
      }
      b = line;
      for (; b + 64 <= bytes; b += 64) {
        for (std::size_t k = 0; k < 64; k += lanes) {
          hn::Stream(hn::LoadU(dw, stage + b + k), dw, dst + b + k);
        }
      }
    }
    for (; b + 16 <= bytes; b += 16) hn::StoreU(hn::LoadU(d, stage + b), d, dst + b);
    // The last 16 bytes again, ending at the last pixel: nothing past the piece is written.
    if (b < bytes) hn::StoreU(hn::LoadU(d, stage + bytes - 16), d, dst + bytes - 16);
  }
}

template <int kBytes>
void RowsToColumnsOf(const Transpose& t) {
  HWY_ALIGN std::uint8_t stage[kBlockColumns * kStageStride];
  constexpr int kRows = PieceRows(kBytes);
  for (int j0 = 0; j0 < t.rows; j0 += kRows) {
    const int n = HWY_MIN(kRows, t.rows - j0);
    const auto bytes = static_cast<std::size_t>(n) * kBytes;
    if (bytes < 16) {
      // Too short a piece for a vector copy: straight into place.
      TransposeOneByOne<kBytes>(t, 0, t.width, j0, j0 + n);
      continue;
    }
    for (int x0 = 0; x0 < t.width; x0 += kBlockColumns) {
      const int w = HWY_MIN(kBlockColumns, t.width - x0);
      // The next block's stored rows are asked for while this one is transposed: read down
      // the rows a few lines each, they are otherwise fetched one miss at a time.
      if (x0 + kBlockColumns < t.width) {
        const std::uint8_t* next =
            t.src + j0 * t.srcStep + static_cast<std::ptrdiff_t>(x0 + kBlockColumns) * kBytes;
        for (int j = 0; j < n; ++j) {
          for (int b = 0; b <= kBlockColumns * kBytes; b += 64) {
            hwy::Prefetch(next + j * t.srcStep + b);
          }
        }
      }
      FillStage<kBytes>(t, x0, w, j0, n, stage);
      CopyStage(stage, t.dst + x0 * t.dstStep + static_cast<std::ptrdiff_t>(j0) * kBytes, t.dstStep,
                w, bytes, t.stream);
    }
  }
  if (t.stream) hwy::FlushStream();
}

void RowsToColumnsImpl(const Transpose& t) {
  switch (t.bytesPerPixel) {
    case 1:
      return RowsToColumnsOf<1>(t);
    case 4:
      return RowsToColumnsOf<4>(t);
    default:
      return RowsToColumnsOf<3>(t);
  }
}

// The pixels of one vector of d (one or four bytes each) in reverse order.
template <int kBytes, class D>
HWY_INLINE hn::Vec<D> ReversePixels(D d, hn::Vec<D> v) {
  if constexpr (kBytes == 4) {
    const hn::Repartition<std::uint32_t, D> d32;
    return hn::BitCast(d, hn::Reverse(d32, hn::BitCast(d32, v)));
  } else {
    // 16-bit lanes reversed, then the two bytes of each swapped.
    alignas(16) static constexpr std::uint8_t kSwap[16] = {1, 0, 3,  2,  5,  4,  7,  6,
                                                           9, 8, 11, 10, 13, 12, 15, 14};
    const hn::Repartition<std::uint16_t, D> d16;
    return hn::TableLookupBytes(hn::BitCast(d, hn::Reverse(d16, hn::BitCast(d16, v))),
                                hn::LoadDup128(d, kSwap));
  }
}

// Sixteen three-byte pixels (48 bytes in three vectors a, b, c) in reverse order.
struct Reverse48 {
  V8 fromB0, fromC0, fromA1, fromB1, fromC1, fromA2, fromB2;
  explicit Reverse48(D8 d)
      : fromB0(hn::LoadU(d, kReverse48.index[0][1])),
        fromC0(hn::LoadU(d, kReverse48.index[0][2])),
        fromA1(hn::LoadU(d, kReverse48.index[1][0])),
        fromB1(hn::LoadU(d, kReverse48.index[1][1])),
        fromC1(hn::LoadU(d, kReverse48.index[1][2])),
        fromA2(hn::LoadU(d, kReverse48.index[2][0])),
        fromB2(hn::LoadU(d, kReverse48.index[2][1])) {}
  HWY_INLINE void Apply(V8 a, V8 b, V8 c, V8& o0, V8& o1, V8& o2) const {
    o0 = hn::Or(hn::TableLookupBytesOr0(b, fromB0), hn::TableLookupBytesOr0(c, fromC0));
    o1 = hn::Or(hn::Or(hn::TableLookupBytesOr0(a, fromA1), hn::TableLookupBytesOr0(b, fromB1)),
                hn::TableLookupBytesOr0(c, fromC1));
    o2 = hn::Or(hn::TableLookupBytesOr0(a, fromA2), hn::TableLookupBytesOr0(b, fromB2));
  }
};

// Chunks of one vector of d from both ends inwards, both loaded before either is stored, so
// that src may be dst; returns the pixels [l, r) left in the middle.
template <int kBytes, class D>
HWY_INLINE void MirrorChunks(D d, const std::uint8_t* src, std::uint8_t* dst, int& l, int& r) {
  const int pixels = static_cast<int>(hn::Lanes(d)) / kBytes;
  for (; r - l >= 2 * pixels; l += pixels, r -= pixels) {
    const hn::Vec<D> left = hn::LoadU(d, src + l * kBytes);
    const hn::Vec<D> right = hn::LoadU(d, src + (r - pixels) * kBytes);
    hn::StoreU(ReversePixels<kBytes>(d, right), d, dst + l * kBytes);
    hn::StoreU(ReversePixels<kBytes>(d, left), d, dst + (r - pixels) * kBytes);
  }
}

// The middle, shorter than two chunks, one by one.
void MirrorRowImpl(const std::uint8_t* src, std::uint8_t* dst, int width, int bytesPerPixel) {
  const D8 d;
  int l = 0;
  int r = width;
  switch (bytesPerPixel) {
    case 1:
      MirrorChunks<1>(DWide(), src, dst, l, r);
      MirrorChunks<1>(d, src, dst, l, r);
      break;
    case 4:
      MirrorChunks<4>(DWide(), src, dst, l, r);
      MirrorChunks<4>(d, src, dst, l, r);
      break;
    default: {
      const Reverse48 reverse(d);
      for (; r - l >= 32; l += 16, r -= 16) {
        const std::uint8_t* left = src + l * 3;
        const std::uint8_t* right = src + (r - 16) * 3;
        V8 la = hn::LoadU(d, left), lb = hn::LoadU(d, left + 16), lc = hn::LoadU(d, left + 32);
        V8 ra = hn::LoadU(d, right), rb = hn::LoadU(d, right + 16), rc = hn::LoadU(d, right + 32);
        reverse.Apply(la, lb, lc, la, lb, lc);
        reverse.Apply(ra, rb, rc, ra, rb, rc);
        std::uint8_t* toLeft = dst + l * 3;
        std::uint8_t* toRight = dst + (r - 16) * 3;
        hn::StoreU(ra, d, toLeft);
        hn::StoreU(rb, d, toLeft + 16);
        hn::StoreU(rc, d, toLeft + 32);
        hn::StoreU(la, d, toRight);
        hn::StoreU(lb, d, toRight + 16);
        hn::StoreU(lc, d, toRight + 32);
      }
      break;
    }
  }
  MirrorOneByOne(src, dst, l, r, bytesPerPixel);
}

#endif  // HWY_TARGET

}  // namespace venule::turn::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace venule::turn {

HWY_EXPORT(RowsToColumnsImpl);
HWY_EXPORT(MirrorRowImpl);

void RowsToColumns(const Transpose& t) {
  if (t.rows <= 0 || t.width <= 0) return;
  HWY_DYNAMIC_DISPATCH(RowsToColumnsImpl)(t);
}

void MirrorRow(const std::uint8_t* src, std::uint8_t* dst, int width, int bytesPerPixel) {
  if (width <= 0) return;
  HWY_DYNAMIC_DISPATCH(MirrorRowImpl)(src, dst, width, bytesPerPixel);
}

}  // namespace venule::turn

#endif  // HWY_ONCE
