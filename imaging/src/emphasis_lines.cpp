// The line method: long dark lines of a vein's width in the haemoglobin density, so that
// round blotches, slow shading and the edge of the limb stay at the skin's level.
//
// 1. The photo is averaged over square blocks (analysis_grid.h) into a grid of about
//    `analysisPixels` pixels, and each block's haemoglobin density taken (the weights of
//    emphasis_hemoglobin.cpp: -ln of the linear red, green and blue, shading and melanin
//    removed). The scales below are in pixels of that grid, so they are fractions of what
//    the photo frames (a forearm or a hand) rather than of the camera's pixel count.
// 2. At each scale sigma, the density smoothed by a Gaussian G_sigma gives the Hessian
//    (second differences), with eigenvalues l1, l2, |l1| <= |l2| (A. F. Frangi, W. J.
//    Niessen, K. L. Vincken, M. A. Viergever, "Multiscale vessel enhancement filtering",
//    MICCAI 1998, LNCS 1496, pp. 130-137, section 2). Polarity: a vein is a bright ridge of
//    the density (more blood than around it), l2 < 0; pixels with l2 >= 0 get no line.
// 3. Line strength, in density units: the lesser of
//      ridge    -sigma^2 l2 / (2 / (3 sqrt 3)): sigma^2 l2 of a Gaussian line of amplitude
//               A peaks at -2 / (3 sqrt 3) A (at sigma = sqrt 2 times the line's own
//               width), so this reads A;
//      contrast (G_sigma - G_{surround sigma}) of the density, averaged over
//               2 alongSamples + 1 points alongSpacing sigma apart along the line (the
//               direction of l1): a vein is long, noise and a blotch are not;
//    times Frangi's blob term exp(-R_B^2 / (2 beta^2)), R_B = l1 / l2 (his eq. 13 in two
//    dimensions; the structureness term is left out, as the contrast already scales the
//    measure), times an edge gate: the centre's excess over the surround `side` sigma to
//    either side across the line, dl and dr, must hold on both sides, as it does across a
//    vein and not across the step at the limb's edge: min(dl, dr) / max(dl, dr) / edgeGate,
//    clamped to 0 .. 1.
// 4. The skin (skin_mask.h) first: off it the density is replaced by the skin's around it
//    before any of the above, so the edge of the limb and a gap between fingers leave no
//    step to find, and the value there is skinLevel.
// 5. Back at the photo's own pixels, so no block of the grid shows and a vein keeps the
//    width the photo gives it: the largest strength over the scales is taken as a share
//    (0 .. 1) of the block's contrast against the surrounding skin at the middle scale; each
//    pixel's own density against that surround (both between block centres, bilinear)
//    times that share is the line, plus contrastWeight times the block's plain contrast at
//    the middle scale, which ranks the pixels where no line was found. The plain contrast's
//    negative side is cut at -contrastFloor, so skin beside something much paler in density
//    does not spread the values upwards, where the automatic gain would spend its range.
// 6. value = skinLevel - gain * skin weight * that: the skin sits at skinLevel, veins below
//    it as a low spread would be.
//
// Every setting was chosen with the vein-visibility benchmark (bench/vein_visibility.cpp,
// --sweep lines-*), not by eye.
#include <algorithm>
#include <cmath>
#include <vector>

#include "analysis_grid.h"
#include "emphasis_methods.h"
#include "optical_density.h"
#include "skin_mask.h"

namespace venule::emphasis {

namespace {

// Widths of three boxes whose cascade has the variance of a Gaussian of `sigma` (P. Kovesi,
// "Fast almost-Gaussian filtering", DICTA 2010, eqs. 1-3): m boxes of the odd width wl and
// the rest of wl + 2. Three boxes make a piecewise quadratic kernel, smooth enough for the
// second differences taken below.
std::array<int, 3> BoxRadii(double sigma) {
  constexpr int n = 3;
  const double ideal = std::sqrt(12 * sigma * sigma / n + 1);
  int wl = static_cast<int>(std::floor(ideal));
  if (wl % 2 == 0) --wl;
  wl = std::max(wl, 1);
  const int wu = wl + 2;
  const double m =
      std::round((12 * sigma * sigma - n * wl * wl - 4.0 * n * wl - 3.0 * n) / (-4.0 * wl - 4));
  std::array<int, 3> radii{};
  for (int i = 0; i < n; ++i) radii[static_cast<std::size_t>(i)] = ((i < m ? wl : wu) - 1) / 2;
  return radii;
}

// One box of radius r along each row, edges repeating the nearest pixel.
void BoxRows(const Plane& in, Plane& out, int r, int first, int end) {
  const float scale = 1.0f / static_cast<float>(2 * r + 1);
  for (int y = first; y < end; ++y) {
    const float* row = &in.v[static_cast<std::size_t>(y) * static_cast<std::size_t>(in.w)];
    const auto at = [&](int x) { return row[std::clamp(x, 0, in.w - 1)]; };
    float sum = 0;
    for (int i = -r; i <= r; ++i) sum += at(i);
    for (int x = 0; x < in.w; ++x) {
      out.at(x, y) = sum * scale;
      sum += at(x + r + 1) - at(x - r);
    }
  }
}

// One box of radius r down columns first .. end, edges repeating the nearest row; those
// columns side by side, so memory is read along rows.
void BoxColumns(const Plane& in, Plane& out, int r, int first, int end) {
  const float scale = 1.0f / static_cast<float>(2 * r + 1);
  const auto row = [&](int y) {
    return &in.v[static_cast<std::size_t>(std::clamp(y, 0, in.h - 1)) *
                 static_cast<std::size_t>(in.w)];
  };
  std::vector<float> sum(static_cast<std::size_t>(end - first), 0.0f);
  for (int i = -r; i <= r; ++i) {
    const float* src = row(i);
    for (int x = first; x < end; ++x) sum[static_cast<std::size_t>(x - first)] += src[x];
  }
  for (int y = 0; y < in.h; ++y) {
    float* dst = &out.v[static_cast<std::size_t>(y) * static_cast<std::size_t>(in.w)];
    const float* add = row(y + r + 1);
    const float* drop = row(y - r);
    for (int x = first; x < end; ++x) {
      const auto k = static_cast<std::size_t>(x - first);
      dst[x] = sum[k] * scale;
      sum[k] += add[x] - drop[x];
    }
  }
}

// Almost-Gaussian smoothing by a cascade of three boxes in each direction.
Plane Smooth(const Plane& in, double sigma) {
  const std::array<int, 3> radii = BoxRadii(sigma);
  Plane a = in;
  Plane b(in.w, in.h);
  for (const int r : radii) {
    BoxRows(a, b, r, 0, in.h);
    std::swap(a, b);
  }
  for (const int r : radii) {
    BoxColumns(a, b, r, 0, in.w);
    std::swap(a, b);
  }
  return a;
}

class Lines final : public Field {
 public:
  Lines(const TBitmap& bmp, const LinesSettings& s)
      : source_(bmp), width_(bmp.Width()), skinLevel_(static_cast<float>(s.skinLevel)) {
    const std::array<double, 256>& density = DensityOfLevel();
    for (std::size_t v = 0; v < 256; ++v) {
      for (std::size_t c = 0; c < 3; ++c)
        density_[c][v] = static_cast<float>(s.density.weights[c] * density[v]);
    }
    gain_ = static_cast<float>(s.gain);
    weight_ = static_cast<float>(s.contrastWeight);
    floor_ = static_cast<float>(-s.contrastFloor);
    if (bmp.Empty()) return;
    const Grid grid = GridOf(bmp, s.analysisPixels);
    block_ = grid.Block();
    skin_ = FindSkin(grid);
    if (skin_.None()) return;
    LinesSettings scaled = s;
    for (double& sigma : scaled.sigmas) sigma *= grid.ideal / block_;
    // The grid is small: on one thread it takes a few milliseconds, where every hand-over
    // between threads would wait for the slowest of them, dozens of times.
    const Plane filled = OnSkin(Density(grid.means), scaled);
    const Plane lines = Measure(filled, scaled);
    const float middle = static_cast<float>(
        scaled.sigmas[static_cast<std::size_t>(scaled.scaleCount / 2)] * scaled.surround);
    const Plane aroundGrid = Smooth(filled, middle);
    const Plane near = Smooth(filled, middle / scaled.surround);
    // Both weighted by the gain and the skin's cells, so a pixel reads three planes.
    const Plane& inner = skin_.Inner();
    Plane shareGrid(filled.w, filled.h);
    Plane plainGrid(filled.w, filled.h);
    for (std::size_t j = 0; j < shareGrid.v.size(); ++j) {
      const float line = skin_.Cells().v[j] > 0.5f ? lines.v[j] : 0.0f;
      const float contrast = filled.v[j] - aroundGrid.v[j];
      const float weight = gain_ * inner.v[j];
      shareGrid.v[j] = weight * line / std::max({contrast, line, kLeast});
      plainGrid.v[j] = weight * weight_ * std::max(floor_, near.v[j] - aroundGrid.v[j]);
    }
    around_ = WidePlane(aroundGrid, block_, width_);
    share_ = WidePlane(shareGrid, block_, width_);
    plain_ = WidePlane(plainGrid, block_, width_);
    offSkin_.resize(static_cast<std::size_t>(inner.h));
    for (int gy = 0; gy < inner.h; ++gy) {
      const auto row = inner.v.begin() + static_cast<std::ptrdiff_t>(gy) * inner.w;
      offSkin_[static_cast<std::size_t>(gy)] =
          std::all_of(row, row + inner.w, [](float c) { return c == 0; });
    }
  }

  void Row(const std::uint8_t* src, int y, std::uint16_t* out) const override {
    const auto width = static_cast<std::size_t>(width_);
    if (share_.Empty()) {
      std::fill(out, out + width, Rounded(skinLevel_));
      return;
    }
    const GridRows g = GridRowsOf(y, block_, share_.Rows());
    const auto first = static_cast<std::size_t>(g.first);
    const auto second = static_cast<std::size_t>(g.second);
    if (offSkin_[first] && offSkin_[second]) {
      std::fill(out, out + width, Rounded(skinLevel_));
      return;
    }
    const float t = g.t;
    const float* a0 = around_.Row(g.first);
    const float* a1 = around_.Row(g.second);
    const float* s0 = share_.Row(g.first);
    const float* s1 = share_.Row(g.second);
    const float* p0 = plain_.Row(g.first);
    const float* p1 = plain_.Row(g.second);
    // Two passes: the table reads per pixel, then arithmetic over whole rows that the
    // compiler turns into vector code.
    thread_local std::vector<float> scratch;
    scratch.resize(2 * width);
    float* density = scratch.data();
    float* skin = density + width;
    source_.ForRow(src, width_, [&](int x, int r, int g2, int b) {
      density[x] = density_[0][static_cast<std::size_t>(r)] +
                   density_[1][static_cast<std::size_t>(g2)] +
                   density_[2][static_cast<std::size_t>(b)];
      skin[x] = skin_.Skinness(r, b);
    });
    const float level = skinLevel_ + 0.5f;
    const auto most = static_cast<float>(kMaxEmphasisValue);
    for (std::size_t i = 0; i < width; ++i) {
      const float contrast = density[i] - (a0[i] + t * (a1[i] - a0[i]));
      const float share = s0[i] + t * (s1[i] - s0[i]);
      const float plain = p0[i] + t * (p1[i] - p0[i]);
      const float v = level - skin[i] * (share * std::max(0.0f, contrast) + plain);
      out[i] = static_cast<std::uint16_t>(static_cast<int>(std::min(std::max(v, 0.0f), most)));
    }
  }

 private:
  // Where the line measure finds nothing that the contrast could be a share of.
  static constexpr float kLeast = 0.005f;

  static std::uint16_t Rounded(float v) {
    // min and max rather than clamp, which branches.
    return static_cast<std::uint16_t>(
        std::min(std::max(v + 0.5f, 0.0f), static_cast<float>(kMaxEmphasisValue)));
  }

  // The density weights . (-ln linear value) of the block means' colours: the log of the
  // mean rather than the mean of the logs, which differ little where a block is nearly
  // uniform, and the means come from the library's fast area averages.
  Plane Density(const TBitmap& means) const {
    Plane d(means.Width(), means.Height());
    for (int y = 0; y < d.h; ++y) {
      const std::uint8_t* row = means.ScanLine(y);  // blue, green, red, 255
      for (int x = 0; x < d.w; ++x, row += 4)
        d.at(x, y) = density_[0][row[2]] + density_[1][row[1]] + density_[2][row[0]];
    }
    return d;
  }

  // The density with the background replaced by the skin's around it (a normalised
  // convolution: the skin's density smoothed, divided by the skin's share smoothed alike;
  // far from any skin its median), so the edge of the limb and a gap between fingers leave
  // no step for the line measure to find.
  Plane OnSkin(const Plane& d, const LinesSettings& s) const {
    const Plane& mask = skin_.Cells();
    std::vector<float> skin;
    Plane weighted(d.w, d.h);
    for (std::size_t j = 0; j < d.v.size(); ++j) {
      weighted.v[j] = d.v[j] * mask.v[j];
      if (mask.v[j] > 0.5f) skin.push_back(d.v[j]);
    }
    const auto middle = skin.begin() + static_cast<std::ptrdiff_t>(skin.size() / 2);
    std::nth_element(skin.begin(), middle, skin.end());
    const float median = *middle;
    const double reach = s.sigmas[static_cast<std::size_t>(s.scaleCount - 1)] * s.surround;
    const Plane sum = Smooth(weighted, reach);
    const Plane share = Smooth(mask, reach);
    Plane filled = d;
    constexpr float kFar = 0.01f;
    for (std::size_t j = 0; j < d.v.size(); ++j) {
      if (mask.v[j] > 0.5f) continue;
      filled.v[j] = (sum.v[j] + kFar * median) / (share.v[j] + kFar);
    }
    return filled;
  }

  // Steps 2 and 3 of the header: the line strength of every analysis pixel, the largest
  // over the scales.
  static Plane Measure(const Plane& d, const LinesSettings& s) {
    Plane best(d.w, d.h);
    for (int i = 0; i < s.scaleCount; ++i) {
      const auto sigma = static_cast<float>(s.sigmas[static_cast<std::size_t>(i)]);
      const Plane g = Smooth(d, sigma);
      const Plane around = Smooth(d, sigma * s.surround);
      Plane contrast(d.w, d.h);
      for (std::size_t j = 0; j < contrast.v.size(); ++j) contrast.v[j] = g.v[j] - around.v[j];
      for (int y = 0; y < d.h; ++y) {
        for (int x = 0; x < d.w; ++x) {
          float& b = best.at(x, y);
          b = std::max(b, Strength(g, around, contrast, x, y, sigma, s, b));
        }
      }
    }
    return best;
  }

  // Step 3 at one pixel and scale: g is the density smoothed at sigma, around at the
  // surround's scale, contrast their difference.
  // Returns 0 early where the strength cannot exceed `beat`, the best of the smaller scales.
  static float Strength(const Plane& g, const Plane& around, const Plane& contrast, int x, int y,
                        float sigma, const LinesSettings& s, float beat) {
    const float c = g.at(x, y);
    const float dxx = g.clamped(x + 1, y) - 2 * c + g.clamped(x - 1, y);
    const float dyy = g.clamped(x, y + 1) - 2 * c + g.clamped(x, y - 1);
    const float dxy = (g.clamped(x + 1, y + 1) - g.clamped(x + 1, y - 1) - g.clamped(x - 1, y + 1) +
                       g.clamped(x - 1, y - 1)) /
                      4;
    const float half = (dxx + dyy) / 2;
    const float root = std::sqrt((dxx - dyy) * (dxx - dyy) / 4 + dxy * dxy);
    const float l2 = half < 0 ? half - root : half + root;  // the larger in magnitude
    const float l1 = half < 0 ? half + root : half - root;
    if (l2 >= 0) return 0;
    const float ridge = -l2 * sigma * sigma * (3 * std::sqrt(3.0f) / 2);
    const float rb = l1 / l2;
    const float blob = std::exp(-rb * rb / static_cast<float>(2 * s.beta * s.beta));
    if (ridge * blob <= beat) return 0;
    // Across the line: the eigenvector of l2, (dxy, l2 - dxx) or (l2 - dyy, dxy), whichever
    // is the longer (the other may vanish).
    float nx = dxy;
    float ny = l2 - dxx;
    if (std::abs(dxx - l2) < std::abs(dyy - l2)) {
      nx = l2 - dyy;
      ny = dxy;
    }
    const float length = std::sqrt(nx * nx + ny * ny);
    if (length == 0) return 0;
    nx /= length;
    ny /= length;
    const float fx = static_cast<float>(x);
    const float fy = static_cast<float>(y);
    const float step = static_cast<float>(s.alongSpacing) * sigma;
    float sum = 0;
    for (int k = -s.alongSamples; k <= s.alongSamples; ++k) {
      // Along the line is perpendicular to across it.
      const float px = fx - static_cast<float>(k) * step * ny;
      const float py = fy + static_cast<float>(k) * step * nx;
      sum += contrast.sample(px, py);
    }
    const float along = std::max(0.0f, sum / static_cast<float>(2 * s.alongSamples + 1));
    const float t = static_cast<float>(s.side) * sigma;
    const float dl = c - around.sample(fx - t * nx, fy - t * ny);
    const float dr = c - around.sample(fx + t * nx, fy + t * ny);
    const float high = std::max(dl, dr);
    float gate = high > 0 ? 1.0f : 0.0f;
    if (s.edgeGate > 0 && high > 0) {
      gate = std::clamp(std::min(dl, dr) / high / static_cast<float>(s.edgeGate), 0.0f, 1.0f);
    }
    return std::min(ridge, along) * blob * gate;
  }

  PixelSource source_;
  int width_;
  int block_ = 1;
  std::array<std::array<float, 256>, 3> density_{};
  SkinMask skin_;
  // On the grid: the density of the skin around each block; the share of a block's
  // contrast against it that the line measure confirms as a line; the plain contrast at the
  // middle scale, floored and weighted.
  WidePlane around_;
  WidePlane share_;
  WidePlane plain_;
  std::vector<bool> offSkin_;  // per row of the grid: no skin in it at all
  float skinLevel_;
  float gain_ = 0;
  float weight_ = 0;
  float floor_ = 0;
};

}  // namespace

// Each value as the benchmark's sweeps chose it (vein_visibility --seeds 4 --sweep NAME:
// 100 phantoms; "near" is the near-vein AUC, the spread's being 0.716). The surround came
// last; the other figures are with a surround of 3.
LinesSettings DefaultLines() {
  LinesSettings s;
  // The haemoglobin weights: red alone, red - green or red - blue densities reached 0.70 to
  // 0.79 near against 0.806 (lines-density).
  s.density = DefaultHemoglobin();
  // A grid of 320 x 240 did as well as 640 x 480 (0.806, 0.804) at a quarter of the work;
  // 160 x 120 lost 0.026 (lines-grid).
  s.analysisPixels = 320 * 240;
  // Veins 1 to 4 mm wide whose shadows widen with depth, on a grid where a forearm's width
  // is about a third of the picture. With the surround at 2 this set beat {1, 2, 4} and
  // {0.7 .. 3.5} by 0.008 near (lines-combined); larger sets lost up to 0.06 (lines-scales).
  s.sigmas = {1, 1.75, 3, 5};
  s.scaleCount = 4;
  // 2 beat 3 by 0.007 near and 0.026 against the limb's edge; 4 and 6 lost (lines-surround).
  s.surround = 2;
  // Seven points two scales apart: the contrast over a stretch of vein twelve scales long;
  // +0.004 near the veins and +0.05 against blotches over no averaging (lines-along).
  s.alongSamples = 3;
  s.alongSpacing = 2;
  // Frangi's suggestion; 0.25 to 100 moved the near AUC by under 0.002 (lines-beta).
  s.beta = 0.5;
  // The gate lifts the AUC of vein against the limb's edge from 0.37 to 0.53 for 0.005 near
  // the veins (lines-edge).
  s.side = 3;
  s.edgeGate = 0.25;
  // +0.02 near the veins over none; the floor costs nothing there (lines-signed).
  s.contrastWeight = 0.5;
  s.contrastFloor = 0.1;
  // A vein of density 1 (2 mm wide, 1 mm deep, light skin) reaches 0; the skin sits at 300,
  // as the haemoglobin method's does.
  s.skinLevel = 300;
  s.gain = 300;
  return s;
}

std::unique_ptr<Field> LinesField(const TBitmap& bmp, const LinesSettings& s) {
  return std::make_unique<Lines>(bmp, s);
}

}  // namespace venule::emphasis
