#include "venule/orientation.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace venule {

namespace {

// Stored rows gathered before they are written out as columns. Each upright row then gets
// kBandRows pixels in one piece (192 bytes at 24 bits, three cache lines), while the band
// itself (1.1 MB for a 6000-pixel row) still stays in the second-level cache.
constexpr int kBandRows = 64;

// Bottom row first: the rows of 3 and 4 (and the columns of 6 and 7) run upwards.
bool RowsReversed(Orientation o) {
  return o == Orientation::kTurned180 || o == Orientation::kFlipped;
}

bool RowsMirrored(Orientation o) {
  return o == Orientation::kMirrored || o == Orientation::kTurned180;
}

template <int kBytes>
void ReverseRow(std::uint8_t* row, int width) {
  std::uint8_t* left = row;
  std::uint8_t* right = row + static_cast<std::size_t>(width - 1) * kBytes;
  for (; left < right; left += kBytes, right -= kBytes) {
    std::uint8_t t[kBytes];
    std::memcpy(t, left, kBytes);
    std::memcpy(left, right, kBytes);
    std::memcpy(right, t, kBytes);
  }
}

void ReverseRow(std::uint8_t* row, int width, int bytesPerPixel) {
  switch (bytesPerPixel) {
    case 1:
      std::reverse(row, row + width);
      break;
    case 3:
      ReverseRow<3>(row, width);
      break;
    default:
      ReverseRow<4>(row, width);
      break;
  }
}

// Where a band of stored rows goes once they have become columns.
struct BandPlacement {
  std::uint8_t* base;    // the bitmap's first row
  std::size_t stride;    // its row stride
  int firstColumn;       // the upright column of the band's leftmost pixel
  bool columnsReversed;  // the band's last stored row is the leftmost column
  bool stepsUp;          // stored column x lands on upright row width-1-x
  int storedWidth;
};

// Writes n band rows (stored columns 0..storedWidth-1) as columns: upright row by upright
// row, n pixels each. The band is read down a column while the pixels of one upright row
// are written side by side; both walk by adding a fixed step, nothing is recomputed.
template <int kBytes>
void PlaceBand(const std::uint8_t* band, std::size_t bandStride, int n, const BandPlacement& p) {
  const auto step = static_cast<std::ptrdiff_t>(bandStride);
  const std::ptrdiff_t down = p.columnsReversed ? -step : step;
  const std::uint8_t* first = band + (p.columnsReversed ? (n - 1) * step : 0);
  const std::ptrdiff_t rowStep =
      p.stepsUp ? -static_cast<std::ptrdiff_t>(p.stride) : static_cast<std::ptrdiff_t>(p.stride);
  std::uint8_t* dstRow = p.base +
                         static_cast<std::ptrdiff_t>(p.stepsUp ? p.storedWidth - 1 : 0) *
                             static_cast<std::ptrdiff_t>(p.stride) +
                         static_cast<std::ptrdiff_t>(p.firstColumn) * kBytes;
  for (int x = 0; x < p.storedWidth; ++x, dstRow += rowStep, first += kBytes) {
    const std::uint8_t* src = first;
    std::uint8_t* dst = dstRow;
    if constexpr (kBytes == 3) {
      // Four bytes at a time: one load and one store instead of a pair each; the fourth
      // byte lands on the next pixel's place and is overwritten by it (the band keeps a
      // spare byte after its last row for the read past the last pixel).
      for (int j = 0; j + 1 < n; ++j, src += down, dst += kBytes) std::memcpy(dst, src, 4);
      std::memcpy(dst, src, kBytes);
    } else {
      for (int j = 0; j < n; ++j, src += down, dst += kBytes) std::memcpy(dst, src, kBytes);
    }
  }
}

}  // namespace

Orientation OrientationFromTag(int value) {
  if (value < 1 || value > 8) return Orientation::kAsStored;
  return static_cast<Orientation>(value);
}

bool SwapsSides(Orientation o) { return static_cast<int>(o) >= 5; }

PixelRect UprightRowsRect(Orientation o, int storedWidth, int storedHeight, int rows) {
  rows = std::clamp(rows, 0, storedHeight);
  switch (o) {
    case Orientation::kAsStored:
    case Orientation::kMirrored:
      return {0, 0, storedWidth, rows};
    case Orientation::kTurned180:
    case Orientation::kFlipped:
      return {0, storedHeight - rows, storedWidth, rows};
    case Orientation::kTransposed:
    case Orientation::kTurnedLeft:
      return {0, 0, rows, storedWidth};
    case Orientation::kTurnedRight:
    case Orientation::kTransverse:
      return {storedHeight - rows, 0, rows, storedWidth};
  }
  return {0, 0, storedWidth, rows};
}

UprightRows::UprightRows(TBitmap& dest, Orientation o, int storedWidth, int storedHeight)
    : o_(o),
      storedWidth_(storedWidth),
      storedHeight_(storedHeight),
      bytesPerPixel_(BytesPerPixel(dest.PixelFormat())),
      base_(dest.Empty() ? nullptr : dest.MutableScanLine(0)),
      stride_(dest.Stride()) {
  if (!SwapsSides(o_) || storedHeight_ <= 0) return;
  bandStride_ = static_cast<std::size_t>(storedWidth_) * static_cast<std::size_t>(bytesPerPixel_);
  band_.resize(bandStride_ * static_cast<std::size_t>(std::min(kBandRows, storedHeight_)) + 1);
}

std::uint8_t* UprightRows::Next() {
  if (SwapsSides(o_)) return band_.data() + static_cast<std::size_t>(bandRows_) * bandStride_;
  const int uprightRow = RowsReversed(o_) ? storedHeight_ - 1 - row_ : row_;
  return base_ + static_cast<std::size_t>(uprightRow) * stride_;
}

void UprightRows::Done() {
  if (!SwapsSides(o_)) {
    if (RowsMirrored(o_)) ReverseRow(Next(), storedWidth_, bytesPerPixel_);
    ++row_;
    return;
  }
  ++row_;
  if (++bandRows_ == static_cast<int>((band_.size() - 1) / bandStride_)) FlushBand();
}

void UprightRows::Finish() {
  if (SwapsSides(o_) && bandRows_ > 0) FlushBand();
}

void UprightRows::Place(const std::uint8_t* rows, std::size_t stride, int count) {
  if (!SwapsSides(o_)) {
    const std::size_t rowBytes =
        static_cast<std::size_t>(storedWidth_) * static_cast<std::size_t>(bytesPerPixel_);
    for (int i = 0; i < count; ++i, rows += stride) {
      std::memcpy(Next(), rows, rowBytes);
      Done();
    }
    return;
  }
  if (bandRows_ > 0) FlushBand();
  for (int i = 0; i < count; i += kBandRows) {
    const int n = std::min(kBandRows, count - i);
    PlaceColumns(rows + static_cast<std::size_t>(i) * stride, stride, row_, n);
    row_ += n;
  }
  bandStart_ = row_;
}

void UprightRows::FlushBand() {
  PlaceColumns(band_.data(), bandStride_, bandStart_, bandRows_);
  bandStart_ += bandRows_;
  bandRows_ = 0;
}

void UprightRows::PlaceColumns(const std::uint8_t* rows, std::size_t stride, int first,
                               int count) {
  const bool columnsFromRight = o_ == Orientation::kTurnedRight || o_ == Orientation::kTransverse;
  BandPlacement p{};
  p.base = base_;
  p.stride = stride_;
  // Stored row y is upright column y (5, 8) or storedHeight-1-y (6, 7).
  p.firstColumn = columnsFromRight ? storedHeight_ - first - count : first;
  p.columnsReversed = columnsFromRight;
  p.stepsUp = o_ == Orientation::kTransverse || o_ == Orientation::kTurnedLeft;
  p.storedWidth = storedWidth_;
  switch (bytesPerPixel_) {
    case 1:
      PlaceBand<1>(rows, stride, count, p);
      break;
    case 3:
      PlaceBand<3>(rows, stride, count, p);
      break;
    default:
      PlaceBand<4>(rows, stride, count, p);
      break;
  }
}

}  // namespace venule
