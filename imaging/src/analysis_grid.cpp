/*
 * Builds the analysis grid from the photo's block means and brings grid values back to photo
 * resolution. GridOf picks a power-of-two block from the asked grid size and averages over it.
 * Spreading is separable: GridRowsOf chooses two grid rows and a weight, those rows are blended on
 * the grid, and Widen spreads the result along the photo's width. WidePlane does the widening once
 * per grid row, so callers only blend two stored rows.
 */
#include "analysis_grid.h"

#include <cmath>

#include "venule/area_average.h"

namespace venule::emphasis {

float Plane::sample(float x, float y) const {
  // Clamping before truncation keeps x0 and x1 inside the plane; at the last column x1 equals x0,
  // so the edge value repeats. For x = 2.25: x0 = 2, x1 = 3, tx = 0.25.
  const float fx = std::clamp(x, 0.0f, static_cast<float>(w - 1));
  const float fy = std::clamp(y, 0.0f, static_cast<float>(h - 1));
  const int x0 = static_cast<int>(fx);
  const int y0 = static_cast<int>(fy);
  const int x1 = std::min(x0 + 1, w - 1);
  const int y1 = std::min(y0 + 1, h - 1);
  const float tx = fx - static_cast<float>(x0);
  const float ty = fy - static_cast<float>(y0);
  return (1 - ty) * ((1 - tx) * at(x0, y0) + tx * at(x1, y0)) +
         ty * ((1 - tx) * at(x0, y1) + tx * at(x1, y1));
}

Grid GridOf(const TBitmap& photo, double pixels) {
  Grid g;
  if (photo.Empty()) return g;
  const double count = static_cast<double>(photo.Width()) * photo.Height();
  // For a 4000 x 3000 photo asking 12000 pixels: sqrt(1000) ≈ 31.6, so ideal = 32 and shift = 5, a
  // 125 x 94 grid after rounding partial blocks up.
  g.ideal = std::max(1.0, std::ceil(std::sqrt(count / pixels)));
  g.shift = std::min(kMaxAreaAverageShift, static_cast<int>(std::floor(std::log2(g.ideal))));
  g.means = AreaAverage(photo, g.shift);
  g.width = photo.Width();
  return g;
}

GridRows GridRowsOf(int y, int block, int rows) {
  // Block k's centre is at k * block + (block - 1) / 2, rows and columns alike.
  const float half = static_cast<float>(block - 1) / 2;
  // With block 32, centre 0 sits at 15.5; photo row 47 gives (47 - 15.5) / 32 ≈ 0.98, nearly at
  // grid row 1. Rows above the first centre clamp to row 0 with t = 0, and rows below the last
  // take rows - 1 twice.
  const float fy = std::clamp((static_cast<float>(y) - half) / static_cast<float>(block), 0.0f,
                              static_cast<float>(rows - 1));
  GridRows r;
  r.first = static_cast<int>(fy);
  r.second = std::min(r.first + 1, rows - 1);
  r.t = fy - static_cast<float>(r.first);
  return r;
}

namespace {

// One row of grid values (gw of them) across a photo row `width` pixels wide: bilinear
// between block centres, held beyond the first and the last.
void Widen(const float* grid, int gw, int block, int width, float* out) {
  // Block k's centre is at k * block + (block - 1) / 2.
  const float half = static_cast<float>(block - 1) / 2;
  const float scale = 1.0f / static_cast<float>(block);
  // Pixels before the first centre take grid[0]: with block 4 the half is 1.5, so pixels 0 and 1.
  const int begin = std::min(width, static_cast<int>(std::ceil(half)));
  const int end = std::max(
      begin,
      std::min(width, static_cast<int>(std::ceil(static_cast<float>((gw - 1) * block) + half))));
  std::fill(out, out + begin, grid[0]);
  for (int k = 0; k + 1 < gw; ++k) {
    const float centre = static_cast<float>(k * block) + half;
    const int from = std::min(width, static_cast<int>(std::ceil(centre)));
    const int to = std::min(width, static_cast<int>(std::ceil(centre + static_cast<float>(block))));
    const float v0 = grid[k];
    const float step = (grid[k + 1] - v0) * scale;
    // A span's first pixel lies past the centre by from - centre, so the ramp starts partway: with
    // block 4 and k = 0, from = 2 and v = grid[0] + 0.5 step, reaching grid[1] at 5.5.
    float v = v0 + (static_cast<float>(from) - centre) * step;
    for (int x = from; x < to; ++x, v += step) out[x] = v;
  }
  std::fill(out + end, out + width, grid[gw - 1]);
}

}  // namespace

void UpsampleRows(std::span<const Plane* const> planes, int block, int y, int width,
                  std::span<float* const> outs) {
  const std::size_t n = std::min(planes.size(), outs.size());
  // Every plane is read with the first plane's grid height; an empty first plane leaves the
  // outputs unwritten.
  if (n == 0 || planes[0]->v.empty()) return;
  const GridRows between = GridRowsOf(y, block, planes[0]->h);
  // One scratch column per thread: concurrent calls never share it, and repeated calls reuse its
  // storage.
  thread_local std::vector<float> column;
  for (std::size_t p = 0; p < n; ++p) {
    const Plane& plane = *planes[p];
    column.resize(static_cast<std::size_t>(plane.w));
    // Blending vertically on the grid first costs plane.w values per row rather than width; Widen
    // then does the horizontal part.
    for (int k = 0; k < plane.w; ++k) {
      const float a = plane.at(k, between.first);
      column[static_cast<std::size_t>(k)] = a + between.t * (plane.at(k, between.second) - a);
    }
    Widen(column.data(), plane.w, block, width, outs[p]);
  }
}

// Each grid row is widened on its own; a photo row is then Row(first) and Row(second) from
// GridRowsOf, blended by t.
WidePlane::WidePlane(const Plane& plane, int block, int width) : width_(width), rows_(plane.h) {
  values_.resize(static_cast<std::size_t>(plane.h) * static_cast<std::size_t>(width));
  for (int gy = 0; gy < plane.h; ++gy) {
    Widen(&plane.v[static_cast<std::size_t>(gy) * static_cast<std::size_t>(plane.w)], plane.w,
          block, width,
          values_.data() + static_cast<std::size_t>(gy) * static_cast<std::size_t>(width));
  }
}

void UpsampleRow(const Plane& plane, int block, int y, int width, float* out) {
  const Plane* planes[] = {&plane};
  float* outs[] = {out};
  UpsampleRows(planes, block, y, width, outs);
}

}  // namespace venule::emphasis
