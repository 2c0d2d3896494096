#include "venule/area_average.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace venule {
namespace {

// Source rows as B, G, R (and, for 32-bit rows, a fourth byte that is summed but unused).
// Indexed rows are expanded through the palette into one scratch row per slot, so the rows
// of a band stay readable together.
class RowReader {
 public:
  RowReader(const TBitmap& source, int slots)
      : source_(source),
        indexed_(source.PixelFormat() == TPixelFormat::pf8bit),
        bytesPerPixel_(indexed_ ? 3 : venule::BytesPerPixel(source.PixelFormat())) {
    if (!indexed_) return;
    rowBytes_ = static_cast<std::size_t>(source.Width()) * 3;
    scratch_.resize(rowBytes_ * static_cast<std::size_t>(slots));
    // Indices past the palette's end read black, as the view draws them.
    for (std::size_t i = 0; i < 256; ++i) {
      const TColor c = i < source.Palette().size() ? source.Palette()[i] : 0;
      palette_[i * 3] = static_cast<std::uint8_t>(BlueOf(c));
      palette_[i * 3 + 1] = static_cast<std::uint8_t>(GreenOf(c));
      palette_[i * 3 + 2] = static_cast<std::uint8_t>(RedOf(c));
    }
  }
  int PixelBytes() const { return bytesPerPixel_; }
  const std::uint8_t* Row(int y, int slot) {
    const std::uint8_t* row = source_.ScanLine(y);
    if (!indexed_) return row;
    std::uint8_t* out = scratch_.data() + rowBytes_ * static_cast<std::size_t>(slot);
    for (std::size_t x = 0; x < rowBytes_ / 3; ++x) {
      const std::size_t at = std::size_t{row[x]} * 3;
      out[x * 3] = palette_[at];
      out[x * 3 + 1] = palette_[at + 1];
      out[x * 3 + 2] = palette_[at + 2];
    }
    return out;
  }

 private:
  const TBitmap& source_;
  bool indexed_;
  int bytesPerPixel_;
  std::uint8_t palette_[256 * 3] = {};
  std::size_t rowBytes_ = 0;
  std::vector<std::uint8_t> scratch_;
};

// Adds rows' bytes into per-byte column sums, two rows per pass over the sums. Byte for
// byte, with no pixel structure, so the compiler turns it into wide vector adds (AVX2
// where the processor has it); 256 rows of 255 still fit 16 bits.
#if defined(__x86_64__)
__attribute__((target_clones("avx2", "default")))
#endif
void AddRows(const std::uint8_t* const* rows, int n, std::uint16_t* sums, std::size_t count) {
  int r = 0;
  if (n % 2 == 1) {
    for (std::size_t i = 0; i < count; ++i) sums[i] = rows[0][i];
    r = 1;
  } else {
    for (std::size_t i = 0; i < count; ++i)
      sums[i] = static_cast<std::uint16_t>(rows[0][i] + rows[1][i]);
    r = 2;
  }
  for (; r < n; r += 2) {
    const std::uint8_t* a = rows[r];
    const std::uint8_t* b = rows[r + 1];
    for (std::size_t i = 0; i < count; ++i)
      sums[i] = static_cast<std::uint16_t>(sums[i] + a[i] + b[i]);
  }
}

// One output pixel from the column sums of `columns` pixels starting at `at`.
template <int kBytesPerPixel>
void CollapseBlock(const std::uint16_t* at, int columns, std::uint32_t count, int shift2,
                   std::uint8_t* px) {
  std::uint32_t b = 0, g = 0, r = 0;
  for (int i = 0; i < columns; ++i, at += kBytesPerPixel) {
    b += at[0];
    g += at[1];
    r += at[2];
  }
  if (shift2 >= 0) {
    // A whole block: a shift instead of a division.
    const std::uint32_t half = count >> 1;
    px[0] = static_cast<std::uint8_t>((b + half) >> shift2);
    px[1] = static_cast<std::uint8_t>((g + half) >> shift2);
    px[2] = static_cast<std::uint8_t>((r + half) >> shift2);
  } else {
    px[0] = static_cast<std::uint8_t>((b + count / 2) / count);
    px[1] = static_cast<std::uint8_t>((g + count / 2) / count);
    px[2] = static_cast<std::uint8_t>((r + count / 2) / count);
  }
  px[3] = 255;
}

// Collapses the column sums of one band of rows into output pixels: the whole blocks of a
// full band in one tight loop, the partial ones (right edge, bottom band) after it.
template <int kBytesPerPixel>
void WriteBand(const std::uint16_t* sums, int width, int shift, int rows, std::uint8_t* out) {
  const int block = 1 << shift;
  const int outWidth = (width + block - 1) >> shift;
  const int whole = rows == block ? width >> shift : 0;
  const auto blockCount = static_cast<std::uint32_t>(block * block);
  for (int ox = 0; ox < whole; ++ox)
    CollapseBlock<kBytesPerPixel>(sums + static_cast<std::size_t>(ox) * block * kBytesPerPixel,
                                  block, blockCount, 2 * shift,
                                  out + static_cast<std::size_t>(ox) * 4);
  for (int ox = whole; ox < outWidth; ++ox) {
    const int x0 = ox << shift;
    const int columns = width - x0 < block ? width - x0 : block;
    const auto count = static_cast<std::uint32_t>(columns * rows);
    CollapseBlock<kBytesPerPixel>(sums + static_cast<std::size_t>(x0) * kBytesPerPixel, columns,
                                  count, count == blockCount ? 2 * shift : -1,
                                  out + static_cast<std::size_t>(ox) * 4);
  }
}

}  // namespace

TBitmap AreaAverage(const TBitmap& source, int shift) {
  if (shift < 0 || shift > kMaxAreaAverageShift)
    throw std::invalid_argument("area average: block shift out of range");
  const int block = 1 << shift;
  const int width = source.Width();
  const int height = source.Height();
  TBitmap result = TBitmap::Uninitialized((width + block - 1) >> shift,
                                          (height + block - 1) >> shift, TPixelFormat::pf32bit);
  if (result.Empty()) return result;
  RowReader reader(source, block);
  const std::size_t rowBytes = static_cast<std::size_t>(width) * reader.PixelBytes();
  std::vector<std::uint16_t> sums(rowBytes);
  std::vector<const std::uint8_t*> bandRows(static_cast<std::size_t>(block));
  for (int oy = 0; oy < result.Height(); ++oy) {
    const int y0 = oy << shift;
    const int rows = height - y0 < block ? height - y0 : block;
    for (int i = 0; i < rows; ++i) bandRows[static_cast<std::size_t>(i)] = reader.Row(y0 + i, i);
    AddRows(bandRows.data(), rows, sums.data(), rowBytes);
    std::uint8_t* out = result.MutableScanLine(oy);
    if (reader.PixelBytes() == 4)
      WriteBand<4>(sums.data(), width, shift, rows, out);
    else
      WriteBand<3>(sums.data(), width, shift, rows, out);
  }
  return result;
}

}  // namespace venule
