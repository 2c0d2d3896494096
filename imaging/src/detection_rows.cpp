// The detection's row kernels, written once with Highway and compiled for every instruction
// set it knows; the best one the processor runs is chosen at run time.
#include "detection_rows.h"

#include <cstring>

// The byte permutes that look up a 256-entry table in one step come with AVX-512 VBMI,
// which Highway compiles for only on request.
#ifndef HWY_WANT_AVX3_DL
#define HWY_WANT_AVX3_DL
#endif

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "detection_rows.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
// Included after foreach_target, once per instruction set.
#include <hwy/cache_control.h>
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace venule::rows::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using D = hn::ScalableTag<std::uint8_t>;
using V = hn::Vec<D>;

#if HWY_TARGET == HWY_AVX3_DL

// table[v] for every byte v: two-register byte permutes over the four 64-byte quarters,
// the top bit of v choosing between the halves.
class TableMap {
 public:
  explicit TableMap(const ByteMap& map) : table_(map.table.data()) {}

  HWY_INLINE V operator()(D, V v) const {
    const __m512i t0 = _mm512_load_si512(table_);
    const __m512i t1 = _mm512_load_si512(table_ + 64);
    const __m512i t2 = _mm512_load_si512(table_ + 128);
    const __m512i t3 = _mm512_load_si512(table_ + 192);
    const __m512i lo = _mm512_permutex2var_epi8(t0, v.raw, t1);
    const __m512i hi = _mm512_permutex2var_epi8(t2, v.raw, t3);
    return V{_mm512_mask_blend_epi8(_mm512_movepi8_mask(v.raw), lo, hi)};
  }

 private:
  const std::uint8_t* table_;
};

#elif HWY_TARGET == HWY_NEON && HWY_ARCH_ARM_A64

// table[v] for every byte v: four lookups in 64-byte tables; an index past a table leaves
// the lane as the previous lookup made it.
class TableMap {
 public:
  explicit TableMap(const ByteMap& map) : table_(map.table.data()) {}

  HWY_INLINE V operator()(D, V v) const {
    uint8x16_t r = vqtbl4q_u8(vld1q_u8_x4(table_), v.raw);
    r = vqtbx4q_u8(r, vld1q_u8_x4(table_ + 64), vsubq_u8(v.raw, vdupq_n_u8(64)));
    r = vqtbx4q_u8(r, vld1q_u8_x4(table_ + 128), vsubq_u8(v.raw, vdupq_n_u8(128)));
    r = vqtbx4q_u8(r, vld1q_u8_x4(table_ + 192), vsubq_u8(v.raw, vdupq_n_u8(192)));
    return V{r};
  }

 private:
  const std::uint8_t* table_;
};

#elif HWY_TARGET == HWY_SCALAR

// One lane: a plain table read.
class TableMap {
 public:
  explicit TableMap(const ByteMap& map) : table_(map.table.data()) {}

  HWY_INLINE V operator()(D d, V v) const { return hn::Set(d, table_[hn::GetLane(v)]); }

 private:
  const std::uint8_t* table_;
};

#elif HWY_TARGET == HWY_AVX2 || HWY_TARGET == HWY_SSE4

// table[v] for every byte v: each sixteenth of the table looked up by the low four bits
// (byte shuffles), then a tree of blends on bits 4 to 7 picks the lane's sixteenth. A blend
// reads only the top bit of each byte, so a 16-bit shift moves the deciding bit there
// without masking. Where a byte blend is one instruction this beats the xor chain below;
// with AVX-512's mask registers it takes two and loses.
class TableMap {
 public:
  explicit TableMap(const ByteMap& map) : table_(map.table.data()) {}

  HWY_INLINE V operator()(D d, V v) const {
    const hn::RebindToSigned<D> di;
    const hn::Repartition<std::uint16_t, D> dw;
    const V low = hn::And(v, hn::Set(d, std::uint8_t{0x0F}));
    V r[16];
    for (std::size_t k = 0; k < 16; ++k) {
      r[k] = hn::TableLookupBytes(hn::LoadDup128(d, table_ + 16 * k), low);
    }
    Pick(di, hn::BitCast(di, hn::ShiftLeft<3>(hn::BitCast(dw, v))), r, 8);
    Pick(di, hn::BitCast(di, hn::ShiftLeft<2>(hn::BitCast(dw, v))), r, 4);
    Pick(di, hn::BitCast(di, hn::ShiftLeft<1>(hn::BitCast(dw, v))), r, 2);
    Pick(di, hn::BitCast(di, v), r, 1);
    return r[0];
  }

 private:
  // Halves the candidates: r[j] becomes r[2j + 1] where the top bit of `bit` is set, else
  // r[2j].
  template <class DI>
  static HWY_INLINE void Pick(DI di, hn::Vec<DI> bit, V* r, std::size_t half) {
    const D d;
    for (std::size_t j = 0; j < half; ++j) {
      r[j] = hn::BitCast(
          d, hn::IfNegativeThenElse(bit, hn::BitCast(di, r[2 * j + 1]), hn::BitCast(di, r[2 * j])));
    }
  }

  const std::uint8_t* table_;
};

#elif HWY_ARCH_X86 && HWY_TARGET <= HWY_SSSE3

// AVX3 and SSSE3: table[v] for every byte v through byte shuffles, which read the low four bits of
// an index and give 0 where its bit 7 is set. Each half of the table is a chain of eight
// sixteenths: with the index lowered by 16 per step, a lane takes part from the first sixteenth up
// to its own, and sixteenth k holds entries k xor k - 1, so that what it gathers adds up (by xor)
// to its own entry. The top bit of v picks the half.
class TableMap {
 public:
  explicit TableMap(const ByteMap& map) {
    const std::uint8_t* table = map.table.data();
    for (std::size_t half = 0; half < 256; half += 128) {
      for (std::size_t i = half; i < half + 16; ++i) steps_[i] = table[i];
      for (std::size_t i = half + 16; i < half + 128; ++i) {
        steps_[i] = static_cast<std::uint8_t>(table[i] ^ table[i - 16]);
      }
    }
  }

  HWY_INLINE V operator()(D d, V v) const {
    const hn::RebindToSigned<D> di;
    const V sixteen = hn::Set(d, std::uint8_t{16});
    V indexLow = v;
    V indexHigh = hn::Xor(v, hn::Set(d, std::uint8_t{0x80}));
    V low = hn::Zero(d);
    V high = hn::Zero(d);
    for (std::size_t k = 0; k < 8; ++k) {
      low = hn::Xor(low, hn::TableLookupBytesOr0(hn::LoadDup128(d, steps_ + 16 * k), indexLow));
      high = hn::Xor(high,
                     hn::TableLookupBytesOr0(hn::LoadDup128(d, steps_ + 128 + 16 * k), indexHigh));
      indexLow = hn::Sub(indexLow, sixteen);
      indexHigh = hn::Sub(indexHigh, sixteen);
    }
    const auto upperHalf = hn::RebindMask(d, hn::Lt(hn::BitCast(di, v), hn::Zero(di)));
    return hn::IfThenElse(upperHalf, high, low);
  }

 private:
  HWY_ALIGN std::uint8_t steps_[256];
};

#else

// Lanes of v whose value lies in the k-th sixteen of 0..255 get their place in it; every
// other lane gets an index with bit 7 set, which looks up 0.
HWY_INLINE V SixteenthIndex(D d, V v, std::size_t k) {
  const V placed = hn::Xor(v, hn::Set(d, static_cast<std::uint8_t>(16 * k)));
  const V flagged = hn::SaturatedAdd(placed, hn::Set(d, std::uint8_t{0x70}));
  return hn::Xor(flagged, hn::Set(d, std::uint8_t{0x70}));
}

// table[v] for every byte v, sixteen entries at a time through byte shuffles.
class TableMap {
 public:
  explicit TableMap(const ByteMap& map) : table_(map.table.data()) {}

  HWY_INLINE V operator()(D d, V v) const {
    V r = hn::Zero(d);
    for (std::size_t k = 0; k < 16; ++k) {
      const V sixteenth = hn::LoadDup128(d, table_ + 16 * k);
      r = hn::Or(r, hn::TableLookupBytesOr0(sixteenth, SixteenthIndex(d, v, k)));
    }
    return r;
  }

 private:
  const std::uint8_t* table_;
};

#endif

// The offset form: v + up, then - down, both saturating.
class OffsetMap {
 public:
  explicit OffsetMap(const ByteMap& map) : offset_(map.offset) {}

  HWY_INLINE V operator()(D d, V v) const {
    return hn::SaturatedSub(hn::SaturatedAdd(v, hn::Set(d, offset_.up)), hn::Set(d, offset_.down));
  }

 private:
  Offset offset_;
};

#if HWY_TARGET == HWY_SCALAR

// One lane: the table read costs less than the arithmetic.
using LineMap = TableMap;

#else

// The line form, on the even and the odd bytes as 16-bit lanes; every step stays inside its
// lane, so no instruction set needs a cross-lane shuffle.
class LineMap {
 public:
  explicit LineMap(const ByteMap& map) : line_(map.line) {}

  HWY_INLINE V operator()(D d, V v) const {
    const hn::Repartition<std::uint16_t, D> du;
    const hn::Repartition<std::int16_t, D> di;
    const V m = hn::Min(hn::Max(v, hn::Set(d, line_.lo)), hn::Set(d, line_.hi));
    const auto pairs = hn::BitCast(du, m);
    const auto even = Level(di, hn::BitCast(di, hn::And(pairs, hn::Set(du, 0xFF))));
    const auto odd = Level(di, hn::BitCast(di, hn::ShiftRight<8>(pairs)));
    return hn::BitCast(d, hn::Or(even, hn::ShiftLeft<8>(odd)));
  }

 private:
  template <class DI, class VI = hn::Vec<DI> >
  HWY_INLINE VI Level(DI di, VI m) const {
    const VI t = hn::Add(hn::Mul(m, hn::Set(di, static_cast<std::int16_t>(line_.mul))),
                         hn::Set(di, static_cast<std::int16_t>(line_.add)));
    VI q = hn::ShiftRightSame(t, line_.shift);
    if (line_.halvesToEven) {
      const auto below = hn::Set(di, static_cast<std::int16_t>((1 << line_.shift) - 1));
      const auto halfway = hn::Eq(hn::And(t, below), hn::Zero(di));
      q = hn::AndNot(hn::IfThenElseZero(halfway, hn::Set(di, std::int16_t{1})), q);
    }
    return hn::Min(hn::Max(q, hn::Zero(di)), hn::Set(di, std::int16_t{255}));
  }

  Line line_;
};

#endif

// Stores `count` whole vectors, with non-temporal stores to a vector-aligned dst when asked.
template <bool kStream>
HWY_INLINE void StoreOut(D d, const std::uint8_t* HWY_RESTRICT staged, std::uint8_t* dst,
                         std::size_t count) {
  const std::size_t n = hn::Lanes(d);
  for (std::size_t j = 0; j < count; ++j) {
    if constexpr (kStream) {
      hn::Stream(hn::Load(d, staged + j * n), d, dst + j * n);
    } else {
      hn::StoreU(hn::Load(d, staged + j * n), d, dst + j * n);
    }
  }
}

// The output of one lane: its level, or the colouring colour's byte where coloured.
template <bool kColor>
HWY_INLINE V Output(D d, V level, hn::Mask<D> colored, std::uint8_t colorByte) {
  if constexpr (kColor) return hn::IfThenElse(colored, hn::Set(d, colorByte), level);
  return level;
}

// Writing 24-bit pixels through Fanout beats interleaving three planes (measured with
// bench/detection_bench) on AVX2 and the SSE levels, whose byte interleaving takes many
// shuffles. AVX-512's interleaving does better than its lane permutes; 32-bit pixels
// interleave cheaply everywhere.
#if HWY_ARCH_X86 && HWY_TARGET >= HWY_AVX2 && HWY_TARGET <= HWY_SSSE3

constexpr bool kFanout = true;

// The shuffles Fanout uses, the same for every run on an instruction set.
struct FanoutPatterns {
  // Per output vector: the level each byte repeats, its place in a pixel (0 blue, 1 green,
  // 2 red), and the 32-bit lanes of the levels to bring under each block.
  alignas(64) std::uint8_t shuffle[3][HWY_MAX_BYTES];
  alignas(64) std::uint8_t place[3][HWY_MAX_BYTES];
  alignas(64) std::uint32_t lanes[3][HWY_MAX_BYTES / 4];

  explicit FanoutPatterns(std::size_t n) {
    for (std::size_t i = 0; i < 3; ++i) {
      for (std::size_t q = 0; q < n; ++q) {
        const std::size_t byte = i * n + q;
        // Output block byte / 16 takes the levels of block byte / 48.
        shuffle[i][q] = static_cast<std::uint8_t>(byte / 3 - 16 * (byte / 48));
        place[i][q] = static_cast<std::uint8_t>(byte % 3);
      }
      for (std::size_t l = 0; l < n / 4; ++l) {
        lanes[i][l] = static_cast<std::uint32_t>(4 * ((i * n + 4 * l) / 48) + l % 4);
      }
    }
  }
};

// Writes 24-bit pixels from their levels without interleaving three planes: a grey pixel
// repeats its level, so each output vector is one byte shuffle of the levels, after a
// permute of 32-bit lanes that brings the right sixteen levels under each 16-byte block
// (shuffles stay within blocks). An output block never needs levels from two blocks.
// Coloured bytes then take the colour's byte for their place.
class Fanout {
 public:
  Fanout() = default;
  Fanout(D d, const Tables& t) {
    static const FanoutPatterns patterns(hn::Lanes(d));
    const hn::Repartition<std::uint32_t, D> d32;
    HWY_ALIGN std::uint8_t color[16] = {t.colorBlue, t.colorGreen, t.colorRed};
    for (std::size_t i = 0; i < 3; ++i) {
      shuffle_[i] = hn::Load(d, patterns.shuffle[i]);
      color_[i] = hn::TableLookupBytes(hn::LoadDup128(d, color), hn::Load(d, patterns.place[i]));
      if constexpr (kBlocks > 1) lanes_[i] = hn::SetTableIndices(d32, patterns.lanes[i]);
    }
    cut_ = hn::Set(d, t.cut);
  }

  // Writes the pixels whose levels are `level` to dst.
  template <bool kColor, bool kStream>
  HWY_INLINE void Write(D d, V level, std::uint8_t* dst) const {
    const std::size_t n = hn::Lanes(d);
    for (std::size_t i = 0; i < 3; ++i) {
      const V out = Out<kColor>(d, level, i);
      if constexpr (kStream) {
        hn::Stream(out, d, dst + i * n);
      } else {
        hn::StoreU(out, d, dst + i * n);
      }
    }
  }

 private:
  static constexpr std::size_t kBlocks = hn::MaxLanes(D()) / 16;
  using Lanes32 = decltype(hn::SetTableIndices(hn::Repartition<std::uint32_t, D>(),
                                               static_cast<const std::uint32_t*>(nullptr)));

  // Output vector i (of three).
  template <bool kColor>
  HWY_INLINE V Out(D d, V level, std::size_t i) const {
    const hn::Repartition<std::uint32_t, D> d32;
    V under = level;
    if constexpr (kBlocks > 1) {
      under = hn::BitCast(d, hn::TableLookupLanes(hn::BitCast(d32, level), lanes_[i]));
    }
    const V out = hn::TableLookupBytes(under, shuffle_[i]);
    if constexpr (kColor) return hn::IfThenElse(hn::Eq(hn::Min(out, cut_), out), color_[i], out);
    return out;
  }

  V shuffle_[3];
  V color_[3];
  Lanes32 lanes_[3];
  V cut_;
};

#else

constexpr bool kFanout = false;

class Fanout {
 public:
  Fanout() = default;
  Fanout(D, const Tables&) {}
  template <bool kColor, bool kStream>
  void Write(D, V, std::uint8_t*) const {}
};

#endif

// One step of Lanes(d) pixels. Everything is read before anything is written, so
// src == dst works.
template <int kBpp, bool kColor, bool kStream, class Map>
HWY_INLINE void Step(D d, const std::uint8_t* src, std::uint8_t* dst, const Tables& t,
                     const Map& map, const Fanout& fanout) {
  if constexpr (kBpp == 1) {
    const V out = map(d, hn::LoadU(d, src));
    if constexpr (kStream) {
      hn::Stream(out, d, dst);
    } else {
      hn::StoreU(out, d, dst);
    }
  } else {
    V b, g, r, fourth;
    if constexpr (kBpp == 3) {
      hn::LoadInterleaved3(d, src, b, g, r);
    } else {
      hn::LoadInterleaved4(d, src, b, g, r, fourth);
    }
    const V spread = hn::Sub(hn::Max(hn::Max(b, g), r), hn::Min(hn::Min(b, g), r));
    const V level = map(d, spread);
    if constexpr (kFanout && kBpp == 3) {
      return fanout.template Write<kColor, kStream>(d, level, dst);
    }
    const auto colored = hn::Eq(hn::Min(level, hn::Set(d, t.cut)), level);
    const V ob = Output<kColor>(d, level, colored, t.colorBlue);
    const V og = Output<kColor>(d, level, colored, t.colorGreen);
    const V orr = Output<kColor>(d, level, colored, t.colorRed);
    // Interleaving needs unaligned stores; a streamed step goes through an aligned copy.
    HWY_ALIGN std::uint8_t staged[4 * HWY_MAX_BYTES];
    std::uint8_t* out = kStream ? staged : dst;
    if constexpr (kBpp == 3) {
      hn::StoreInterleaved3(ob, og, orr, d, out);
    } else {
      // A pixel write leaves the fourth byte alone.
      hn::StoreInterleaved4(ob, og, orr, fourth, d, out);
    }
    if constexpr (kStream) StoreOut<true>(d, staged, dst, kBpp);
  }
}

// Fewer pixels than a step, through a buffer of a whole step.
template <int kBpp, bool kColor, class Map>
HWY_INLINE void PartialStep(D d, const std::uint8_t* src, std::uint8_t* dst, std::size_t pixels,
                            const Tables& t, const Map& map, const Fanout& fanout) {
  if (pixels == 0) return;
  HWY_ALIGN std::uint8_t buffer[4 * HWY_MAX_BYTES] = {};
  std::memcpy(buffer, src, pixels * kBpp);
  Step<kBpp, kColor, false>(d, buffer, buffer, t, map, fanout);
  std::memcpy(dst, buffer, pixels * kBpp);
}

// Pixels before dst + kBpp * pixels is vector-aligned, or Lanes(d) when no count gets there.
template <int kBpp>
std::size_t AlignmentHead(D d, const std::uint8_t* dst) {
  const std::size_t n = hn::Lanes(d) * sizeof(std::uint8_t);
  const auto address = reinterpret_cast<std::uintptr_t>(dst);
  for (std::size_t h = 0; h < n; ++h) {
    if ((address + kBpp * h) % n == 0) return h;
  }
  return n;
}

// 8-bit pixels are indices into a palette; the others are looked up by their spread.
template <int kBpp>
const ByteMap& MapOf(const Tables& t) {
  return kBpp == 1 ? t.index : t.level;
}

template <int kBpp, bool kColor, bool kStream, class Map>
void Row(const std::uint8_t* src, std::uint8_t* dst, std::size_t w, const Tables& t) {
  const D d;
  const std::size_t n = hn::Lanes(d);
  const Map map(MapOf<kBpp>(t));
  // Only 24-bit rows use it.
  const Fanout fanout = kBpp == 3 ? Fanout(d, t) : Fanout();
  std::size_t x = 0;
  if constexpr (kStream) {
    x = AlignmentHead<kBpp>(d, dst);
    if (x == n) return Row<kBpp, kColor, false, Map>(src, dst, w, t);
    x = HWY_MIN(x, w);
    PartialStep<kBpp, kColor>(d, src, dst, x, t, map, fanout);
  }
  for (; x + n <= w; x += n) {
    Step<kBpp, kColor, kStream>(d, src + kBpp * x, dst + kBpp * x, t, map, fanout);
  }
  if constexpr (kStream) hwy::FlushStream();
  PartialStep<kBpp, kColor>(d, src + kBpp * x, dst + kBpp * x, w - x, t, map, fanout);
}

template <int kBpp, bool kColor, bool kStream>
void RowOfForm(const std::uint8_t* src, std::uint8_t* dst, std::size_t w, const Tables& t) {
  switch (MapOf<kBpp>(t).form) {
    case ByteMap::Form::kOffset:
      return Row<kBpp, kColor, kStream, OffsetMap>(src, dst, w, t);
    case ByteMap::Form::kLine:
      return Row<kBpp, kColor, kStream, LineMap>(src, dst, w, t);
    case ByteMap::Form::kTable:
      break;
  }
  Row<kBpp, kColor, kStream, TableMap>(src, dst, w, t);
}

template <int kBpp, bool kColor>
void RowStreamedOrNot(const std::uint8_t* src, std::uint8_t* dst, std::size_t w, const Tables& t) {
  if (t.stream) {
    RowOfForm<kBpp, kColor, true>(src, dst, w, t);
  } else {
    RowOfForm<kBpp, kColor, false>(src, dst, w, t);
  }
}

template <int kBpp>
void RowOfFormat(const std::uint8_t* src, std::uint8_t* dst, std::size_t w, const Tables& t) {
  if (t.colored) {
    RowStreamedOrNot<kBpp, true>(src, dst, w, t);
  } else {
    RowStreamedOrNot<kBpp, false>(src, dst, w, t);
  }
}

void RewriteRowImpl(const std::uint8_t* src, std::uint8_t* dst, int w, int bytesPerPixel,
                    const Tables& t) {
  const auto width = static_cast<std::size_t>(w);
  switch (bytesPerPixel) {
    case 1:
      // The index table already holds the colouring.
      return RowStreamedOrNot<1, false>(src, dst, width, t);
    case 4:
      return RowOfFormat<4>(src, dst, width, t);
    default:
      return RowOfFormat<3>(src, dst, width, t);
  }
}

}  // namespace venule::rows::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace venule::rows {

HWY_EXPORT(RewriteRowImpl);

void RewriteRow(const std::uint8_t* src, std::uint8_t* dst, int w, int bytesPerPixel,
                const Tables& t) {
  HWY_DYNAMIC_DISPATCH(RewriteRowImpl)(src, dst, w, bytesPerPixel, t);
}

std::vector<std::int64_t> Targets() { return hwy::SupportedAndGeneratedTargets(); }

const char* TargetName(std::int64_t target) { return hwy::TargetName(target); }

TargetPin::TargetPin(std::int64_t target) { hwy::SetSupportedTargetsForTest(target); }

TargetPin::~TargetPin() { hwy::SetSupportedTargetsForTest(0); }

}  // namespace venule::rows

#endif  // HWY_ONCE
