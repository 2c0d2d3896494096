// Area averages, band by band, with vector kernels written once with Highway (compiled for
// every instruction set it knows, the best one chosen at run time). Blocks of 2 and 4 come
// from sums of pixel pairs kept per channel while the band's rows are read one after the
// other; larger blocks from 16-bit column sums of the band, collapsed pair by pair. Partial
// blocks at the right and bottom edges are averaged one by one from the column sums.
#include "venule/area_average.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "bands.h"

#ifndef VENULE_AREA_AVERAGE_SHARED
#define VENULE_AREA_AVERAGE_SHARED

namespace venule::area_average {

// What one band of rows is reduced from and into.
struct Band {
  // The band's source rows as B, G, R (and for 4-byte pixels a fourth byte, summed but unused).
  const std::uint8_t* const* rows;
  int rowCount;
  int width;
  int bytesPerPixel;  // 3 or 4
  int shift;
  // width * bytesPerPixel column sums, one per byte.
  std::uint16_t* sums;
  // Three planes of width / 2 + 1 entries, for the vector kernels' partial sums per channel
  // (32-bit, or 16-bit pixel-pair sums for blocks of 2 and 4).
  std::uint32_t* planes;
  // The band's output row, 32-bit pixels.
  std::uint8_t* out;
};

// Source rows whose column sums are added side by side, in as many bands as that takes:
// adding one row at a time into sums kept in memory measured about 40 % slower for the
// 1/256 level than eight rows summed in registers.
constexpr int kRowsInFlight = 8;

// How far ahead along a source row the kernels ask for memory. The processor's own
// prefetching left the 1/4 level waiting on its reads (measured: a fifth faster with this).
constexpr std::size_t kPrefetchBytes = 2048;

// 256 rows of 255 still fit 16 bits.
inline void SumRowsOneByOne(const std::uint8_t* const* rows, int n, std::uint16_t* sums,
                            std::size_t begin, std::size_t end) {
  for (std::size_t i = begin; i < end; ++i) {
    unsigned sum = 0;
    for (int r = 0; r < n; ++r) sum += rows[r][i];
    sums[i] = static_cast<std::uint16_t>(sum);
  }
}

}  // namespace venule::area_average

#endif  // VENULE_AREA_AVERAGE_SHARED

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "area_average.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
// Included after foreach_target, once per instruction set.
#include <hwy/cache_control.h>
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace venule::area_average::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET == HWY_SCALAR

// One lane cannot hold pairs of sums: only the column sums here, every block one by one.
std::size_t ReduceBands(const Band* bands, std::size_t count) {
  for (std::size_t k = 0; k < count; ++k) {
    const auto bytes = static_cast<std::size_t>(bands[k].width) * bands[k].bytesPerPixel;
    SumRowsOneByOne(bands[k].rows, bands[k].rowCount, bands[k].sums, 0, bytes);
  }
  return 0;
}

#else

using D8 = hn::ScalableTag<std::uint8_t>;
using D16 = hn::RepartitionToWide<D8>;
using D32 = hn::RepartitionToWide<D16>;

// Each band's rows added into its column sums, every band at once: the sums of a column
// step stay in registers over kRowsInFlight rows before they are stored.
void SumRows(const Band* bands, std::size_t count) {
  const D8 d8;
  const hn::Half<D8> half;
  const D16 d16;
  const std::size_t lanes = hn::Lanes(d8);
  const std::size_t wideLanes = hn::Lanes(d16);
  const std::size_t bytes = static_cast<std::size_t>(bands[0].width) * bands[0].bytesPerPixel;
  const int n = bands[0].rowCount;
  const int rowsPerPass = HWY_MAX(1, kRowsInFlight / static_cast<int>(count));
  for (int first = 0; first < n; first += rowsPerPass) {
    const int last = HWY_MIN(n, first + rowsPerPass);
    std::size_t i = 0;
    for (; i + lanes <= bytes; i += lanes) {
      for (std::size_t k = 0; k < count; ++k) {
        std::uint16_t* HWY_RESTRICT sums = bands[k].sums + i;
        auto low = first == 0 ? hn::Zero(d16) : hn::LoadU(d16, sums);
        auto high = first == 0 ? hn::Zero(d16) : hn::LoadU(d16, sums + wideLanes);
        for (int r = first; r < last; ++r) {
          hwy::Prefetch(bands[k].rows[r] + i + kPrefetchBytes);
          const auto v = hn::LoadU(d8, bands[k].rows[r] + i);
          low = hn::Add(low, hn::PromoteTo(d16, hn::LowerHalf(half, v)));
          high = hn::Add(high, hn::PromoteTo(d16, hn::UpperHalf(half, v)));
        }
        hn::StoreU(low, d16, sums);
        hn::StoreU(high, d16, sums + wideLanes);
      }
    }
    // The short tail, from all rows at once.
    if (first == 0) {
      for (std::size_t k = 0; k < count; ++k)
        SumRowsOneByOne(bands[k].rows, n, bands[k].sums, i, bytes);
    }
  }
}

// Each pair of neighbouring 16-bit lanes added into one 32-bit lane.
HWY_INLINE hn::Vec<D32> AddNeighbours(D32 d32, hn::Vec<D16> v) {
  const auto both = hn::BitCast(d32, v);
  return hn::Add(hn::And(both, hn::Set(d32, 0xFFFFu)), hn::ShiftRight<16>(both));
}

// B, G and R of Lanes(d) pixels of 3 or 4 lanes each; a fourth lane is skipped.
template <int kBytesPerPixel, class D>
HWY_INLINE void LoadPixels(D d, const hn::TFromD<D>* at, hn::Vec<D>& b, hn::Vec<D>& g,
                           hn::Vec<D>& r) {
  if constexpr (kBytesPerPixel == 3) {
    hn::LoadInterleaved3(d, at, b, g, r);
  } else {
    hn::Vec<D> unused;
    hn::LoadInterleaved4(d, at, b, g, r, unused);
  }
}

// Per channel, the sums of `pairs` pairs of neighbouring pixels' column sums.
template <int kBytesPerPixel>
void SumPixelPairs(const std::uint16_t* HWY_RESTRICT sums, std::size_t pairs,
                   std::uint32_t* HWY_RESTRICT blue, std::uint32_t* HWY_RESTRICT green,
                   std::uint32_t* HWY_RESTRICT red) {
  const D16 d16;
  const D32 d32;
  const std::size_t step = hn::Lanes(d32);
  std::size_t j = 0;
  for (; j + step <= pairs; j += step) {
    const std::uint16_t* at = sums + std::size_t{2} * kBytesPerPixel * j;
    hn::Vec<D16> b, g, r;
    LoadPixels<kBytesPerPixel>(d16, at, b, g, r);
    hn::StoreU(AddNeighbours(d32, b), d32, blue + j);
    hn::StoreU(AddNeighbours(d32, g), d32, green + j);
    hn::StoreU(AddNeighbours(d32, r), d32, red + j);
  }
  for (; j < pairs; ++j) {
    const std::uint16_t* at = sums + std::size_t{2} * kBytesPerPixel * j;
    blue[j] = std::uint32_t{at[0]} + at[kBytesPerPixel];
    green[j] = std::uint32_t{at[1]} + at[kBytesPerPixel + 1];
    red[j] = std::uint32_t{at[2]} + at[kBytesPerPixel + 2];
  }
}

// plane[j] = plane[2j] + plane[2j + 1] for the first `count` entries, in place: each step
// writes below where the next one reads.
void HalvePlane(std::uint32_t* plane, std::size_t count) {
  const D32 d32;
  const std::size_t step = hn::Lanes(d32);
  std::size_t j = 0;
  for (; j + step <= count; j += step) {
    const auto low = hn::LoadU(d32, plane + 2 * j);
    const auto high = hn::LoadU(d32, plane + 2 * j + step);
    hn::StoreU(hn::Add(hn::ConcatEven(d32, high, low), hn::ConcatOdd(d32, high, low)), d32,
               plane + j);
  }
  for (; j < count; ++j) plane[j] = plane[2 * j] + plane[2 * j + 1];
}

// Block sums of 2^bits / 2 ... rounded to means and written as 32-bit B, G, R, 255 pixels.
void WriteMeans(const std::uint32_t* HWY_RESTRICT blue, const std::uint32_t* HWY_RESTRICT green,
                const std::uint32_t* HWY_RESTRICT red, std::size_t count, int bits,
                std::uint8_t* HWY_RESTRICT out) {
  // A pixel's bytes in memory order are its 32-bit value's from the lowest up.
  static_assert(std::endian::native == std::endian::little);
  const D32 d32;
  const std::size_t step = hn::Lanes(d32);
  const std::uint32_t halfBlock = (std::uint32_t{1} << bits) >> 1;
  const auto half = hn::Set(d32, halfBlock);
  const auto opaque = hn::Set(d32, 0xFF000000u);
  std::size_t j = 0;
  for (; j + step <= count; j += step) {
    const auto b = hn::ShiftRightSame(hn::Add(hn::LoadU(d32, blue + j), half), bits);
    const auto g = hn::ShiftRightSame(hn::Add(hn::LoadU(d32, green + j), half), bits);
    const auto r = hn::ShiftRightSame(hn::Add(hn::LoadU(d32, red + j), half), bits);
    const auto pixel = hn::Or(hn::Or(b, hn::ShiftLeft<8>(g)), hn::Or(hn::ShiftLeft<16>(r), opaque));
    hn::StoreU(hn::BitCast(D8(), pixel), D8(), out + 4 * j);
  }
  for (; j < count; ++j) {
    out[4 * j] = static_cast<std::uint8_t>((blue[j] + halfBlock) >> bits);
    out[4 * j + 1] = static_cast<std::uint8_t>((green[j] + halfBlock) >> bits);
    out[4 * j + 2] = static_cast<std::uint8_t>((red[j] + halfBlock) >> bits);
    out[4 * j + 3] = 255;
  }
}

// Sums the band's columns and, for a band of whole height, writes its whole blocks: pairs
// of pixels first, then halving the pairs until one sum per block is left.
template <int kBytesPerPixel>
std::size_t ReduceWholeBlocks(const Band& band) {
  const auto blocks = static_cast<std::size_t>(band.width >> band.shift);
  if (band.shift == 0 || band.rowCount != 1 << band.shift || blocks == 0) return 0;
  std::size_t count = blocks << (band.shift - 1);
  const std::size_t planeSize = static_cast<std::size_t>(band.width) / 2 + 1;
  std::uint32_t* blue = band.planes;
  std::uint32_t* green = band.planes + planeSize;
  std::uint32_t* red = band.planes + 2 * planeSize;
  SumPixelPairs<kBytesPerPixel>(band.sums, count, blue, green, red);
  while (count > blocks) {
    count /= 2;
    HalvePlane(blue, count);
    HalvePlane(green, count);
    HalvePlane(red, count);
  }
  WriteMeans(blue, green, red, blocks, 2 * band.shift, band.out);
  return blocks;
}

// Per channel, the sums of each pair of neighbouring pixels of a row of bytes.
HWY_INLINE hn::Vec<D16> PairSums(D16 d16, hn::Vec<D8> row) {
  const auto both = hn::BitCast(d16, row);
  return hn::Add(hn::And(both, hn::Set(d16, 0xFF)), hn::ShiftRight<8>(both));
}

// Blocks of 2 x 2 as B, G, R, 255 pixels from their sums per channel.
HWY_INLINE void StoreQuarterMeans(D16 d16, hn::Vec<D16> b, hn::Vec<D16> g, hn::Vec<D16> r,
                                  std::uint8_t* out) {
  const auto two = hn::Set(d16, 2);
  b = hn::ShiftRight<2>(hn::Add(b, two));
  g = hn::ShiftRight<2>(hn::Add(g, two));
  r = hn::ShiftRight<2>(hn::Add(r, two));
  // Little-endian 16-bit halves of B, G, R, 255.
  hn::StoreInterleaved2(hn::Or(b, hn::ShiftLeft<8>(g)), hn::Or(r, hn::Set(d16, 0xFF00)), d16,
                        reinterpret_cast<std::uint16_t*>(out));
}

// Blocks of 4 x 4 as B, G, R, 255 pixels from the sums of their pixel pairs per channel.
HWY_INLINE void StoreSixteenthMeans(hn::Vec<D16> b, hn::Vec<D16> g, hn::Vec<D16> r,
                                    std::uint8_t* out) {
  const D32 d32;
  const auto eight = hn::Set(d32, 8u);
  const auto bm = hn::ShiftRight<4>(hn::Add(AddNeighbours(d32, b), eight));
  const auto gm = hn::ShiftRight<4>(hn::Add(AddNeighbours(d32, g), eight));
  const auto rm = hn::ShiftRight<4>(hn::Add(AddNeighbours(d32, r), eight));
  const auto pixel = hn::Or(hn::Or(bm, hn::ShiftLeft<8>(gm)),
                            hn::Or(hn::ShiftLeft<16>(rm), hn::Set(d32, 0xFF000000u)));
  hn::StoreU(hn::BitCast(D8(), pixel), D8(), out);
}

// Blocks of 2 x 2 or 4 x 4 straight from a band's rows, read one after the other, with the
// sums of pixel pairs kept per channel in between instead of column sums: for the levels
// where the averaging costs as much as the reading. Returns how many blocks it wrote; the
// column sums are left to the caller.
template <int kBytesPerPixel>
std::size_t WriteSmallBlockMeans(const Band& band) {
  const D8 d8;
  const D16 d16;
  const std::size_t step = hn::Lanes(d16);  // pixel pairs per step
  const std::size_t pairs = static_cast<std::size_t>(band.width >> band.shift) << (band.shift - 1);
  const std::size_t whole = pairs / step * step;
  auto* kept = reinterpret_cast<std::uint16_t*>(band.planes);
  const int last = band.rowCount - 1;
  for (int y = 0; y <= last; ++y) {
    for (std::size_t j = 0; j < whole; j += step) {
      hwy::Prefetch(band.rows[y] + std::size_t{2} * kBytesPerPixel * j + kPrefetchBytes);
      hn::Vec<D8> b8, g8, r8;
      LoadPixels<kBytesPerPixel>(d8, band.rows[y] + std::size_t{2} * kBytesPerPixel * j, b8, g8,
                                 r8);
      auto b = PairSums(d16, b8);
      auto g = PairSums(d16, g8);
      auto r = PairSums(d16, r8);
      std::uint16_t* at = kept + 3 * j;
      if (y > 0) {
        b = hn::Add(b, hn::LoadU(d16, at));
        g = hn::Add(g, hn::LoadU(d16, at + step));
        r = hn::Add(r, hn::LoadU(d16, at + 2 * step));
      }
      if (y < last) {
        hn::StoreU(b, d16, at);
        hn::StoreU(g, d16, at + step);
        hn::StoreU(r, d16, at + 2 * step);
      } else if (band.shift == 1) {
        StoreQuarterMeans(d16, b, g, r, band.out + 4 * j);
      } else {
        StoreSixteenthMeans(b, g, r, band.out + 2 * j);
      }
    }
  }
  return whole >> (band.shift - 1);
}

std::size_t ReduceBands(const Band* bands, std::size_t count) {
  const Band& first = bands[0];
  const auto rowBytes = static_cast<std::size_t>(first.width) * first.bytesPerPixel;
  if ((first.shift == 1 || first.shift == 2) && first.rowCount == 1 << first.shift) {
    std::size_t done = 0;
    for (std::size_t k = 0; k < count; ++k) {
      done = first.bytesPerPixel == 4 ? WriteSmallBlockMeans<4>(bands[k])
                                      : WriteSmallBlockMeans<3>(bands[k]);
      const std::size_t from = (done << first.shift) * first.bytesPerPixel;
      SumRowsOneByOne(bands[k].rows, bands[k].rowCount, bands[k].sums, from, rowBytes);
    }
    return done;
  }
  SumRows(bands, count);
  std::size_t done = 0;
  for (std::size_t k = 0; k < count; ++k)
    done =
        first.bytesPerPixel == 4 ? ReduceWholeBlocks<4>(bands[k]) : ReduceWholeBlocks<3>(bands[k]);
  return done;
}

#endif  // HWY_TARGET == HWY_SCALAR

}  // namespace venule::area_average::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace venule {
namespace area_average {

HWY_EXPORT(ReduceBands);

namespace {

// Columns [first, first + count) of source rows as B, G, R (and, for 32-bit rows, a fourth
// byte that is summed but unused). Indexed rows are expanded through the palette into one
// scratch row per slot, so the rows of a band stay readable together.
class RowReader {
 public:
  RowReader(const TBitmap& source, int first, int count, int slots)
      : source_(source),
        indexed_(source.PixelFormat() == TPixelFormat::pf8bit),
        bytesPerPixel_(indexed_ ? 3 : venule::BytesPerPixel(source.PixelFormat())),
        first_(static_cast<std::size_t>(first)),
        count_(static_cast<std::size_t>(count)),
        bgr_(source) {
    if (!indexed_) return;
    scratch_.resize(count_ * 3 * static_cast<std::size_t>(slots));
  }
  int PixelBytes() const { return bytesPerPixel_; }
  const std::uint8_t* Row(int y, int slot) {
    if (!indexed_) return source_.ScanLine(y) + first_ * static_cast<std::size_t>(bytesPerPixel_);
    std::uint8_t* out = scratch_.data() + count_ * 3 * static_cast<std::size_t>(slot);
    return bgr_.Row(y, static_cast<int>(first_), static_cast<int>(count_), out);
  }

 private:
  const TBitmap& source_;
  bool indexed_;
  int bytesPerPixel_;
  std::size_t first_;
  std::size_t count_;
  const BgrRows bgr_;  // indices past the palette's end read black, as the view draws them
  std::vector<std::uint8_t> scratch_;
};

// The bands that go through the kernels together, with their rows and scratch space: as
// many as make kRowsInFlight rows, all of the same height.
class BandGroup {
 public:
  // The bands cover the source columns under reduced columns [left, right).
  BandGroup(const TBitmap& source, int shift, int left, int right)
      : capacity_(static_cast<std::size_t>(HWY_MAX(1, kRowsInFlight >> shift))),
        shift_(shift),
        height_(source.Height()),
        outOffset_(static_cast<std::size_t>(left) * 4),
        reader_(source, left << shift, SourceColumns(source, shift, left, right),
                static_cast<int>(capacity_) << shift),
        rows_(capacity_ << shift),
        bands_(capacity_) {
    const int width = SourceColumns(source, shift, left, right);
    const std::size_t sumsSize = static_cast<std::size_t>(width) * reader_.PixelBytes();
    const std::size_t planesSize = 3 * (static_cast<std::size_t>(width) / 2 + 1);
    sums_.resize(capacity_ * sumsSize);
    planes_.resize(capacity_ * planesSize);
    for (std::size_t k = 0; k < capacity_; ++k) {
      bands_[k] = Band{rows_.data() + (k << shift),
                       0,
                       width,
                       reader_.PixelBytes(),
                       shift,
                       sums_.data() + k * sumsSize,
                       planes_.data() + k * planesSize,
                       nullptr};
    }
  }

  // Sets up the bands from reduced row `first` on (up to `end`) that go together and returns
  // how many. The partial bottom band goes alone.
  std::size_t Gather(const TBitmap::RowWriter& result, int first, int end) {
    const int block = 1 << shift_;
    std::size_t count = 0;
    for (; count < capacity_ && first + static_cast<int>(count) < end; ++count) {
      const int oy = first + static_cast<int>(count);
      const int y0 = oy << shift_;
      const int rows = HWY_MIN(block, height_ - y0);
      if (count > 0 && rows != block) break;
      Band& band = bands_[count];
      band.rowCount = rows;
      band.out = result.Row(oy) + outOffset_;
      const int slot = static_cast<int>(count) << shift_;
      for (int i = 0; i < rows; ++i)
        rows_[static_cast<std::size_t>(slot + i)] = reader_.Row(y0 + i, slot + i);
    }
    return count;
  }

  const Band* Bands() const { return bands_.data(); }

 private:
  static int SourceColumns(const TBitmap& source, int shift, int left, int right) {
    return HWY_MIN(source.Width(), right << shift) - (left << shift);
  }

  std::size_t capacity_;
  int shift_;
  int height_;
  std::size_t outOffset_;
  RowReader reader_;
  std::vector<const std::uint8_t*> rows_;
  std::vector<std::uint16_t> sums_;
  std::vector<std::uint32_t> planes_;
  std::vector<Band> bands_;
};

// The blocks of a band from `first` on, one by one from the column sums: the partial ones
// at the right edge and in the bottom band, and every block where no vector kernel runs.
void WriteBlocksOneByOne(const Band& band, std::size_t first) {
  const int block = 1 << band.shift;
  const int outWidth = (band.width + block - 1) >> band.shift;
  const int bpp = band.bytesPerPixel;
  for (auto ox = static_cast<int>(first); ox < outWidth; ++ox) {
    const int x0 = ox << band.shift;
    const int columns = band.width - x0 < block ? band.width - x0 : block;
    const std::uint16_t* at = band.sums + static_cast<std::size_t>(x0) * bpp;
    std::uint32_t b = 0, g = 0, r = 0;
    for (int i = 0; i < columns; ++i, at += bpp) {
      b += at[0];
      g += at[1];
      r += at[2];
    }
    const auto count = static_cast<std::uint32_t>(columns * band.rowCount);
    std::uint8_t* px = band.out + static_cast<std::size_t>(ox) * 4;
    px[0] = static_cast<std::uint8_t>((b + count / 2) / count);
    px[1] = static_cast<std::uint8_t>((g + count / 2) / count);
    px[2] = static_cast<std::uint8_t>((r + count / 2) / count);
    px[3] = 255;
  }
}

}  // namespace
}  // namespace area_average

TBitmap UnfilledAreaAverage(const TBitmap& source, int shift) {
  if (shift < 0 || shift > kMaxAreaAverageShift)
    throw std::invalid_argument("area average: block shift out of range");
  const int block = 1 << shift;
  return TBitmap::Uninitialized((source.Width() + block - 1) >> shift,
                                (source.Height() + block - 1) >> shift, TPixelFormat::pf32bit);
}

void AreaAverageInto(const TBitmap& source, int shift, ReducedArea area, TBitmap& reduced) {
  if (shift < 0 || shift > kMaxAreaAverageShift)
    throw std::invalid_argument("area average: block shift out of range");
  const int block = 1 << shift;
  if (reduced.PixelFormat() != TPixelFormat::pf32bit ||
      reduced.Width() != (source.Width() + block - 1) >> shift ||
      reduced.Height() != (source.Height() + block - 1) >> shift)
    throw std::invalid_argument("area average: not a reduced copy of this source");
  if (area.left < 0 || area.top < 0 || area.right > reduced.Width() ||
      area.bottom > reduced.Height() || area.left > area.right || area.top > area.bottom)
    throw std::invalid_argument("area average: area outside the reduced copy");
  if (area.left == area.right || area.top == area.bottom) return;
  // Large areas are made in bands of reduced rows on threads of their own, each band with
  // its own scratch rows, all writing into the one private copy made here. Source pixels
  // take at most four bytes.
  const TBitmap::RowWriter out = reduced.Writer();
  const std::size_t sourceBytes = static_cast<std::size_t>(area.right - area.left) *
                                  static_cast<std::size_t>(area.bottom - area.top) *
                                  (std::size_t{4} << (2 * shift));
  bands::InBands(area.bottom - area.top, bands::ThreadsFor(sourceBytes), [&](int first, int end) {
    area_average::BandGroup group(source, shift, area.left, area.right);
    std::size_t count = 0;
    for (int oy = area.top + first; oy < area.top + end; oy += static_cast<int>(count)) {
      count = group.Gather(out, oy, area.top + end);
      const std::size_t whole =
          HWY_DYNAMIC_DISPATCH(area_average::ReduceBands)(group.Bands(), count);
      for (std::size_t k = 0; k < count; ++k)
        area_average::WriteBlocksOneByOne(group.Bands()[k], whole);
    }
  });
}

TBitmap AreaAverage(const TBitmap& source, int shift) {
  TBitmap result = UnfilledAreaAverage(source, shift);
  AreaAverageInto(source, shift, {0, 0, result.Width(), result.Height()}, result);
  return result;
}

}  // namespace venule

#endif  // HWY_ONCE
