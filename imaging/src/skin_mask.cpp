#include "skin_mask.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "optical_density.h"

namespace venule::emphasis {

namespace {

using CellSet = std::vector<std::uint8_t>;

// 3 x 3 erosion (keep = all of the neighbourhood set) or dilation (any set); the edges
// repeat the nearest cell, so skin reaching the picture's edge is not eaten from there.
CellSet Morph(const CellSet& in, int w, int h, bool erode) {
  CellSet out(in.size());
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      bool all = true;
      bool any = false;
      for (int dy = -1; dy <= 1; ++dy) {
        const auto row =
            static_cast<std::size_t>(std::clamp(y + dy, 0, h - 1)) * static_cast<std::size_t>(w);
        for (int dx = -1; dx <= 1; ++dx) {
          const bool set = in[row + static_cast<std::size_t>(std::clamp(x + dx, 0, w - 1))] != 0;
          all = all && set;
          any = any || set;
        }
      }
      out[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)] =
          (erode ? all : any) ? 1 : 0;
    }
  }
  return out;
}

// Background components that do not touch the picture's edge and hold at most `most`
// cells become skin: a freckle, a mole or a hair the colour test missed. Background open to
// the edge (around the limb, between the fingers) stays, and so does a hole mostly without
// colour (`grey` cells): the background seen between two fingers that touch.
void FillHoles(CellSet& skin, const CellSet& grey, int w, int h, std::size_t most) {
  std::vector<int> label(skin.size(), -1);
  std::vector<std::size_t> stack;
  std::vector<std::size_t> component;
  for (std::size_t start = 0; start < skin.size(); ++start) {
    if (skin[start] || label[start] >= 0) continue;
    bool edge = false;
    std::size_t greyCells = 0;
    component.clear();
    stack.assign(1, start);
    label[start] = 1;
    while (!stack.empty()) {
      const std::size_t i = stack.back();
      stack.pop_back();
      component.push_back(i);
      greyCells += grey[i];
      const int x = static_cast<int>(i % static_cast<std::size_t>(w));
      const int y = static_cast<int>(i / static_cast<std::size_t>(w));
      edge = edge || x == 0 || y == 0 || x == w - 1 || y == h - 1;
      const auto visit = [&](int nx, int ny) {
        if (nx < 0 || ny < 0 || nx >= w || ny >= h) return;
        const std::size_t j = static_cast<std::size_t>(ny) * static_cast<std::size_t>(w) +
                              static_cast<std::size_t>(nx);
        if (skin[j] || label[j] >= 0) return;
        label[j] = 1;
        stack.push_back(j);
      };
      visit(x - 1, y);
      visit(x + 1, y);
      visit(x, y - 1);
      visit(x, y + 1);
    }
    if (edge || component.size() > most || 2 * greyCells > component.size()) continue;
    for (const std::size_t i : component) skin[i] = 1;
  }
}

// Mean density of a cell's colour: how dark it is, whatever its hue.
double DarknessOf(const std::uint8_t* bgr) {
  const std::array<double, 256>& d = DensityOfLevel();
  return (d[bgr[0]] + d[bgr[1]] + d[bgr[2]]) / 3;
}

// A vein under very light skin takes so much red that its colour comes near grey, and one
// that runs off the picture's edge is no hole to fill. Cells darker than the skin's median
// but not black, within `s.veinReach` cells of skin, join it: a vein is darker than the skin
// around it, where the background beside a limb or between fingers is usually lighter.
void GrowIntoDarker(CellSet& skin, const TBitmap& means, const SkinSettings& s) {
  const int w = means.Width();
  const int h = means.Height();
  std::vector<double> darkness(skin.size());
  std::vector<double> onSkin;
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* row = means.ScanLine(y);
    for (int x = 0; x < w; ++x, row += 4) {
      const std::size_t i =
          static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x);
      darkness[i] = DarknessOf(row);
      if (skin[i]) onSkin.push_back(darkness[i]);
    }
  }
  if (onSkin.empty()) return;
  const auto middle = onSkin.begin() + static_cast<std::ptrdiff_t>(onSkin.size() / 2);
  std::nth_element(onSkin.begin(), middle, onSkin.end());
  const double lightest = *middle;
  const double darkest = lightest + s.veinDarkness;
  for (int step = 0; step < s.veinReach; ++step) {
    const CellSet grown = Morph(skin, w, h, false);
    for (std::size_t i = 0; i < skin.size(); ++i) {
      if (grown[i] && !skin[i] && darkness[i] > lightest && darkness[i] < darkest) skin[i] = 1;
    }
  }
}

}  // namespace

bool IsSkinColor(int r, int g, int b, const SkinSettings& s) {
  if (r < s.minRed) return false;
  const std::array<double, 256>& d = DensityOfLevel();
  const double dr = d[static_cast<std::size_t>(r)];
  const double tilt = d[static_cast<std::size_t>(b)] - dr;
  if (tilt < s.minTilt || tilt > s.maxTilt) return false;
  const double green = (d[static_cast<std::size_t>(g)] - dr) / tilt;
  return green >= s.minGreen && green <= s.maxGreen;
}

SkinMask::SkinMask(Plane cells, int block, int width, const SkinSettings& s)
    : cells_(std::move(cells)), block_(block) {
  CellSet skin(cells_.v.size());
  for (std::size_t i = 0; i < skin.size(); ++i) skin[i] = cells_.v[i] > 0.5f ? 1 : 0;
  skinCells_ = static_cast<std::size_t>(std::count(skin.begin(), skin.end(), 1));
  const CellSet inner = Morph(skin, cells_.w, cells_.h, true);
  inner_ = Plane(cells_.w, cells_.h);
  for (std::size_t i = 0; i < inner.size(); ++i) inner_.v[i] = inner[i];
  if (skinCells_ > 0 && width > 0) wide_ = WidePlane(inner_, block_, width);
  const std::array<double, 256>& d = DensityOfLevel();
  for (std::size_t v = 0; v < 256; ++v) density_[v] = static_cast<float>(d[v]);
  tiltNone_ = static_cast<float>(s.pixelTiltNone);
  tiltScale_ = static_cast<float>(1 / std::max(1e-6, s.pixelTiltFull - s.pixelTiltNone));
}

void SkinMask::CellRow(int y, int width, float* out) const {
  if (None()) {
    std::fill(out, out + width, 0.0f);
    return;
  }
  const GridRows between = GridRowsOf(y, block_, inner_.h);
  const float* a = wide_.Row(between.first);
  const float* b = wide_.Row(between.second);
  for (int x = 0; x < width; ++x) out[x] = a[x] + between.t * (b[x] - a[x]);
}

void SkinMask::Row(const PixelSource& source, const std::uint8_t* src, int y, int width,
                   float* out) const {
  CellRow(y, width, out);
  source.ForRow(src, width, [&](int x, int r, int, int b) {
    if (out[x] != 0) out[x] *= Skinness(r, b);
  });
}

SkinMask FindSkin(const Grid& grid, const SkinSettings& s) {
  const TBitmap& means = grid.means;
  if (means.Empty()) return {};
  const int w = means.Width();
  const int h = means.Height();
  CellSet skin(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  CellSet grey(skin.size());
  const std::array<double, 256>& d = DensityOfLevel();
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* row = means.ScanLine(y);  // blue, green, red, 255
    for (int x = 0; x < w; ++x, row += 4) {
      const std::size_t i =
          static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x);
      skin[i] = IsSkinColor(row[2], row[1], row[0], s) ? 1 : 0;
      grey[i] = std::abs(d[row[0]] - d[row[2]]) < s.pixelTiltFull ? 1 : 0;
    }
  }
  skin = Morph(Morph(skin, w, h, true), w, h, false);
  FillHoles(skin, grey, w, h,
            static_cast<std::size_t>(s.holeShare * static_cast<double>(skin.size())));
  GrowIntoDarker(skin, means, s);
  const auto count = static_cast<std::size_t>(std::count(skin.begin(), skin.end(), 1));
  const bool none = static_cast<double>(count) < s.minSkinShare * static_cast<double>(skin.size());
  Plane cells(w, h);
  for (std::size_t i = 0; i < skin.size(); ++i) cells.v[i] = none ? 0.0f : skin[i];
  return SkinMask(std::move(cells), grid.Block(), grid.width, s);
}

SkinMask FindSkin(const TBitmap& photo, double gridPixels, const SkinSettings& s) {
  return FindSkin(GridOf(photo, gridPixels), s);
}

}  // namespace venule::emphasis
