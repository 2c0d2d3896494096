// The analysis grid: a photo averaged over square blocks into a small picture that the
// emphasis methods measure shapes on, and planes of values on it brought back to every
// pixel of the photo. Internal to the imaging library.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <vector>

#include "venule/bitmap.h"

namespace venule::emphasis {

// One value per grid pixel.
struct Plane {
  int w = 0;
  int h = 0;
  std::vector<float> v;
  Plane() = default;
  Plane(int width, int height, float fill = 0)
      : w(width),
        h(height),
        v(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), fill) {}
  float& at(int x, int y) {
    return v[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + x];
  }
  float at(int x, int y) const {
    return v[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + x];
  }
  // Edges repeat the nearest pixel.
  float clamped(int x, int y) const { return at(std::clamp(x, 0, w - 1), std::clamp(y, 0, h - 1)); }
  // Bilinear between pixel centres, edges repeating the nearest pixel.
  float sample(float x, float y) const;
};

// The photo's block means: 32-bit (blue, green, red, 255), blocks of 2^shift pixels a side.
struct Grid {
  int shift = 0;
  // The block side that would give exactly the asked number of grid pixels (at least 1):
  // the power of two taken is at or below it, so scales given in grid pixels of that ideal
  // block are multiplied by ideal / 2^shift.
  double ideal = 1;
  TBitmap means;
  int width = 0;  // of the photo
  int Block() const { return 1 << shift; }
};

// The grid of at most about `pixels` block means (fewer blocks never than a quarter of it).
// An empty photo gives an empty grid.
Grid GridOf(const TBitmap& photo, double pixels);

// The two rows of the grid that row y of the photo lies between (the same row twice beyond
// the first and last centres).
struct GridRows {
  int first = 0;
  int second = 0;
  float t = 0;  // how far from the first to the second
};
GridRows GridRowsOf(int y, int block, int rows);

// Row y of a photo `width` pixels wide from a plane on the grid of blocks `block` pixels a
// side: bilinear between block centres, the value held beyond the first and last centres,
// so no block's edge shows.
void UpsampleRow(const Plane& plane, int block, int y, int width, float* out);
// A plane brought to the photo's width once, row by row of the grid (bilinear between block
// centres along the rows), so that a photo row is the blend of two of those rows: what a
// method reads for every pixel costs two reads and a multiply-add. Holds the grid's height
// times the photo's width of values.
class WidePlane {
 public:
  WidePlane() = default;
  WidePlane(const Plane& plane, int block, int width);
  bool Empty() const { return rows_ == 0; }
  // Grid row gy at every pixel of the photo's width.
  const float* Row(int gy) const {
    return values_.data() + static_cast<std::size_t>(gy) * static_cast<std::size_t>(width_);
  }
  int Rows() const { return rows_; }

 private:
  int width_ = 0;
  int rows_ = 0;
  std::vector<float> values_;
};

// The same for several planes of one grid at once, each into its own row.
void UpsampleRows(std::span<const Plane* const> planes, int block, int y, int width,
                  std::span<float* const> outs);

}  // namespace venule::emphasis
