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

// Collapses the column sums of one band of rows into output pixels.
void WriteBand(const std::uint16_t* sums, int width, int bytesPerPixel, int shift, int rows,
               std::uint8_t* out) {
  const int block = 1 << shift;
  const int outWidth = (width + block - 1) >> shift;
  for (int ox = 0; ox < outWidth; ++ox) {
    const int x0 = ox << shift;
    const int columns = width - x0 < block ? width - x0 : block;
    std::uint32_t b = 0, g = 0, r = 0;
    const std::uint16_t* at = sums + static_cast<std::size_t>(x0) * bytesPerPixel;
    for (int i = 0; i < columns; ++i, at += bytesPerPixel) {
      b += at[0];
      g += at[1];
      r += at[2];
    }
    const auto count = static_cast<std::uint32_t>(columns * rows);
    std::uint8_t* px = out + static_cast<std::size_t>(ox) * 4;
    if (count == (1u << (2 * shift))) {
      // Whole blocks, nearly every pixel: a shift instead of a division.
      const std::uint32_t half = count >> 1;
      px[0] = static_cast<std::uint8_t>((b + half) >> (2 * shift));
      px[1] = static_cast<std::uint8_t>((g + half) >> (2 * shift));
      px[2] = static_cast<std::uint8_t>((r + half) >> (2 * shift));
    } else {
      px[0] = static_cast<std::uint8_t>((b + count / 2) / count);
      px[1] = static_cast<std::uint8_t>((g + count / 2) / count);
      px[2] = static_cast<std::uint8_t>((r + count / 2) / count);
    }
    px[3] = 255;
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
    WriteBand(sums.data(), width, reader.PixelBytes(), shift, rows, result.MutableScanLine(oy));
  }
  return result;
}

}  // namespace venule
