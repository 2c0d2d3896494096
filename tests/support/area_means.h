// The reference for a picture shown smaller at a scale that is no power of two: every
// screen pixel's exact mean colour over the part of the picture it covers.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <vector>

#include "venule/bitmap.h"

namespace venule::test {

// For each of `out` pixels along a side of `in` pixels, the source pixels it covers and
// the share of each that lies inside it (shares sum to 1).
inline std::vector<std::vector<std::pair<int, double>>> Coverage(int in, int out) {
  std::vector<std::vector<std::pair<int, double>>> cover(static_cast<std::size_t>(out));
  const double span = static_cast<double>(in) / out;
  for (int o = 0; o < out; ++o) {
    const double from = o * span, to = (o + 1) * span;
    for (int i = static_cast<int>(std::floor(from)); i < in && i < to; ++i) {
      const double inside = std::min<double>(i + 1, to) - std::max<double>(i, from);
      if (inside > 0) cover[static_cast<std::size_t>(o)].push_back({i, inside / span});
    }
  }
  return cover;
}

using MeanColor = std::array<double, 3>;  // red, green, blue, unrounded

// The source shown whole at width x height: each pixel the mean red, green and blue over its area
// of the source, pixels it covers in part weighted by the part. Row by row.
inline std::vector<MeanColor> AreaMeans(const TBitmap& source, int width, int height) {
  const auto across = Coverage(source.Width(), width);
  const auto down = Coverage(source.Height(), height);
  std::vector<MeanColor> means;
  means.reserve(static_cast<std::size_t>(width) * height);
  for (const auto& rows : down) {
    for (const auto& columns : across) {
      MeanColor m{};
      for (const auto& [y, wy] : rows) {
        for (const auto& [x, wx] : columns) {
          const TColor c = source.GetPixel(x, y);
          m[0] += wx * wy * RedOf(c);
          m[1] += wx * wy * GreenOf(c);
          m[2] += wx * wy * BlueOf(c);
        }
      }
      means.push_back(m);
    }
  }
  return means;
}

}  // namespace venule::test
