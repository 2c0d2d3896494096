// Area averages at any size no larger than the source, in exact integer arithmetic: along
// a side of N source pixels reduced to n, source pixel i spans [i n, (i + 1) n) and result
// pixel o spans [o N, (o + 1) N) in units of 1 / (N n) of the side, so every overlap is a
// whole number of units. As n <= N, a source pixel falls into one result pixel or is split
// between two neighbours.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "bands.h"
#include "venule/area_average.h"
#include "venule/bitmap.h"

namespace venule {
namespace {

// Where source pixel i of a side of `from` pixels reduced to `to` goes: result pixel
// `first` takes `weight` units of it, the next one the rest of its `to` units.
struct Split {
  int first;
  std::uint32_t weight;
};

std::vector<Split> Splits(int from, int to) {
  std::vector<Split> splits(static_cast<std::size_t>(from));
  for (int i = 0; i < from; ++i) {
    const std::uint64_t start = std::uint64_t{static_cast<unsigned>(i)} * to;
    const auto first = static_cast<int>(start / from);
    const std::uint64_t boundary = std::uint64_t{static_cast<unsigned>(first) + 1} * from;
    const std::uint64_t weight = std::min<std::uint64_t>(to, boundary - start);
    splits[static_cast<std::size_t>(i)] = {first, static_cast<std::uint32_t>(weight)};
  }
  return splits;
}

// One row of B, G, R pixels (kBytes apart) summed into result columns: at most 255 x the
// source's width each. A pixel's column is its predecessor's or the next one, so the sums
// of the column under way and of the one after it stay in registers.
template <int kBytes>
void SumPixels(const std::uint8_t* row, const std::vector<Split>& across, std::uint32_t to,
               std::uint32_t* sums) {
  int column = 0;
  std::uint32_t b0 = 0, g0 = 0, r0 = 0, b1 = 0, g1 = 0, r1 = 0;
  for (const auto [first, weight] : across) {
    if (first != column) {
      std::uint32_t* s = sums + 3 * static_cast<std::size_t>(column);
      s[0] = b0, s[1] = g0, s[2] = r0;
      b0 = b1, g0 = g1, r0 = r1;
      b1 = g1 = r1 = 0;
      column = first;
    }
    const std::uint32_t b = row[0], g = row[1], r = row[2];
    // The rest of the pixel goes to the next column; nothing where it falls whole.
    const std::uint32_t rest = to - weight;
    b0 += weight * b, g0 += weight * g, r0 += weight * r;
    b1 += rest * b, g1 += rest * g, r1 += rest * r;
    row += kBytes;
  }
  std::uint32_t* s = sums + 3 * static_cast<std::size_t>(column);
  s[0] = b0, s[1] = g0, s[2] = r0, s[3] = b1, s[4] = g1, s[5] = r1;
}

// A source row of any format summed across: 32-bit rows as stored, others through BgrRows
// (8-bit ones expanded by their palette, indices past its end black as the view draws them).
class RowSummer {
 public:
  RowSummer(const TBitmap& source, int to)
      : source_(source), rows_(source), across_(Splits(source.Width(), to)) {
    to_ = static_cast<std::uint32_t>(to);
    if (source.PixelFormat() == TPixelFormat::pf8bit) {
      expanded_.resize(3 * static_cast<std::size_t>(source.Width()));
    }
  }

  // sums holds 3 x (columns + 1) entries: a split at the right edge adds nothing there.
  // Every column is written: each one is some pixel's.
  void Sum(int y, std::vector<std::uint32_t>& sums) {
    if (source_.PixelFormat() == TPixelFormat::pf32bit) {
      SumPixels<4>(source_.ScanLine(y), across_, to_, sums.data());
      return;
    }
    SumPixels<3>(rows_.Row(y, 0, source_.Width(), expanded_.data()), across_, to_, sums.data());
  }

 private:
  const TBitmap& source_;
  const BgrRows rows_;
  std::vector<Split> across_;
  std::uint32_t to_ = 0;
  std::vector<std::uint8_t> expanded_;
};

// Result rows [first, end): each from the source rows that reach into it.
void ReduceRows(const TBitmap& source, int width, int height, const TBitmap::RowWriter& out,
                int first, int end) {
  RowSummer summer(source, width);
  const std::vector<Split> down = Splits(source.Height(), height);
  const auto columns = static_cast<std::size_t>(width);
  // One column more than the result has: a split at the right edge adds nothing there.
  std::vector<std::uint32_t> rowSums(3 * (columns + 1));
  std::vector<std::uint64_t> current(3 * columns), next(3 * columns);
  const std::uint64_t whole =
      std::uint64_t{static_cast<unsigned>(source.Width())} * static_cast<unsigned>(source.Height());
  const auto emit = [&](int y, const std::vector<std::uint64_t>& sums) {
    std::uint8_t* row = out.Row(y);
    for (std::size_t x = 0; x < columns; ++x) {
      for (std::size_t k = 0; k < 3; ++k)
        row[4 * x + k] = static_cast<std::uint8_t>((sums[3 * x + k] + whole / 2) / whole);
      row[4 * x + 3] = 255;
    }
  };
  // The first source row that reaches into result row `first`; it may start in the row
  // above, which another band makes.
  const auto H = static_cast<std::uint64_t>(source.Height());
  const auto h = static_cast<std::uint64_t>(height);
  int y = first;
  for (auto sy = static_cast<int>(static_cast<std::uint64_t>(first) * H / h);
       sy < source.Height() && y < end; ++sy) {
    const auto [row, weight] = down[static_cast<std::size_t>(sy)];
    const std::uint64_t rest = h - weight;
    summer.Sum(sy, rowSums);
    for (std::size_t i = 0; i < 3 * columns; ++i) {
      if (row < y) {
        current[i] += rest * rowSums[i];
      } else {
        current[i] += std::uint64_t{weight} * rowSums[i];
        next[i] += rest * rowSums[i];
      }
    }
    // Row y is complete once a source row ends at its lower edge or beyond.
    if ((static_cast<std::uint64_t>(sy) + 1) * h >= (static_cast<std::uint64_t>(y) + 1) * H) {
      emit(y, current);
      current.swap(next);
      std::fill(next.begin(), next.end(), 0);
      ++y;
    }
  }
}

}  // namespace

TBitmap AreaAverageToSize(const TBitmap& source, int width, int height) {
  if (width < 1 || height < 1 || width > source.Width() || height > source.Height())
    throw std::invalid_argument("area average: size outside 1 ... the source's");
  TBitmap result = TBitmap::Uninitialized(width, height, TPixelFormat::pf32bit);
  const TBitmap::RowWriter out = result.Writer();
  const std::size_t sourceBytes = source.Stride() * static_cast<std::size_t>(source.Height());
  bands::InBands(height, bands::ThreadsFor(sourceBytes),
                 [&](int first, int end) { ReduceRows(source, width, height, out, first, end); });
  return result;
}

}  // namespace venule
