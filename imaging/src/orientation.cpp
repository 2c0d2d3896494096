#include "venule/orientation.h"

#include <algorithm>
#include <cstring>

#include "turn_kernels.h"

namespace venule {

namespace {

// Stored rows gathered before they are written out as columns, and rows of a caller's
// memory written out at a time: as many as the kernels write as one piece of an upright row
// (192 bytes at 24 bits, three cache lines). The band (1.1 MB for a 6000-pixel row at 24
// bits) stays in the caches until it is written out.
int BandRows(int bytesPerPixel) { return turn::PieceRows(bytesPerPixel); }
// From this size on the upright bitmap is written with non-temporal stores where whole
// cache lines allow: far larger than the caches, its lines would be read from memory only to
// be overwritten. Below it, they stay in cache for whatever reads the picture next.
constexpr std::size_t kStreamBytes = std::size_t{16} << 20;

// Bottom row first: the rows of 3 and 4 (and the columns of 6 and 7) run upwards.
bool RowsReversed(Orientation o) {
  return o == Orientation::kTurned180 || o == Orientation::kFlipped;
}

bool RowsMirrored(Orientation o) {
  return o == Orientation::kMirrored || o == Orientation::kTurned180;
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
      stride_(dest.Stride()),
      stream_(dest.Stride() * static_cast<std::size_t>(dest.Height()) >= kStreamBytes) {
  if (!SwapsSides(o_) || storedHeight_ <= 0) return;
  bandStride_ = static_cast<std::size_t>(storedWidth_) * static_cast<std::size_t>(bytesPerPixel_);
  bandCapacity_ = std::min(BandRows(bytesPerPixel_), storedHeight_);
  band_.resize(bandStride_ * static_cast<std::size_t>(bandCapacity_));
}

std::uint8_t* UprightRows::Next() {
  if (SwapsSides(o_)) return band_.data() + static_cast<std::size_t>(bandRows_) * bandStride_;
  const int uprightRow = RowsReversed(o_) ? storedHeight_ - 1 - row_ : row_;
  return base_ + static_cast<std::size_t>(uprightRow) * stride_;
}

void UprightRows::Done() {
  if (!SwapsSides(o_)) {
    if (RowsMirrored(o_)) turn::MirrorRow(Next(), Next(), storedWidth_, bytesPerPixel_);
    ++row_;
    return;
  }
  ++row_;
  if (++bandRows_ == bandCapacity_) FlushBand();
}

void UprightRows::Finish() {
  if (SwapsSides(o_) && bandRows_ > 0) FlushBand();
}

void UprightRows::Place(const std::uint8_t* rows, std::size_t stride, int count) {
  if (!SwapsSides(o_)) {
    const std::size_t rowBytes =
        static_cast<std::size_t>(storedWidth_) * static_cast<std::size_t>(bytesPerPixel_);
    for (int i = 0; i < count; ++i, rows += stride, ++row_) {
      std::uint8_t* to = Next();
      std::memcpy(to, rows, rowBytes);
      if (RowsMirrored(o_)) turn::MirrorRow(to, to, storedWidth_, bytesPerPixel_);
    }
    return;
  }
  if (bandRows_ > 0) FlushBand();
  const int chunk = BandRows(bytesPerPixel_);
  for (int i = 0; i < count; i += chunk) {
    const int n = std::min(chunk, count - i);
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

void UprightRows::PlaceColumns(const std::uint8_t* rows, std::size_t stride, int first, int count) {
  const auto step = static_cast<std::ptrdiff_t>(stride);
  const auto uprightStep = static_cast<std::ptrdiff_t>(stride_);
  // Stored row y is upright column y (5, 8) or storedHeight-1-y (6, 7): for 6 and 7 the
  // upright rows are filled from the last stored row up.
  const bool columnsFromRight = o_ == Orientation::kTurnedRight || o_ == Orientation::kTransverse;
  const int firstColumn = columnsFromRight ? storedHeight_ - first - count : first;
  // Stored column x is upright row x, or storedWidth-1-x for 7 and 8.
  const bool stepsUp = o_ == Orientation::kTransverse || o_ == Orientation::kTurnedLeft;
  turn::Transpose t;
  t.src = rows + (columnsFromRight ? (count - 1) * step : 0);
  t.srcStep = columnsFromRight ? -step : step;
  t.rows = count;
  t.dst = base_ + (stepsUp ? (storedWidth_ - 1) * uprightStep : 0) +
          static_cast<std::ptrdiff_t>(firstColumn) * bytesPerPixel_;
  t.dstStep = stepsUp ? -uprightStep : uprightStep;
  t.width = storedWidth_;
  t.bytesPerPixel = bytesPerPixel_;
  t.stream = stream_;
  turn::RowsToColumns(t);
}

}  // namespace venule
