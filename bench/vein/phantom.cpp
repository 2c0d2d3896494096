#include "phantom.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numbers>
#include <utility>

#include "venule/jpeg_image.h"

namespace venule::phantom {

namespace {

constexpr double kPi = std::numbers::pi;

// splitmix64: the same numbers on every platform and standard library.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  double Uniform(double lo = 0, double hi = 1) {
    return lo + (hi - lo) * static_cast<double>(Next() >> 11) * 0x1.0p-53;
  }
  double Normal() {
    if (spare_) {
      spare_ = false;
      return second_;
    }
    // Box-Muller, two at a time; the first uniform is kept away from 0.
    const double u = (static_cast<double>(Next() >> 11) + 0.5) * 0x1.0p-53;
    const double r = std::sqrt(-2 * std::log(u));
    const double a = 2 * kPi * Uniform();
    second_ = r * std::sin(a);
    spare_ = true;
    return r * std::cos(a);
  }
  bool Chance(double p) { return Uniform() < p; }

 private:
  std::uint64_t state_;
  bool spare_ = false;
  double second_ = 0;
};

struct Vec2 {
  double x = 0;
  double y = 0;
};
Vec2 operator+(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
Vec2 operator-(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
Vec2 operator*(double s, Vec2 a) { return {s * a.x, s * a.y}; }
double Dot(Vec2 a, Vec2 b) { return a.x * b.x + a.y * b.y; }
Vec2 Direction(double angle) { return {std::cos(angle), std::sin(angle)}; }

// A float plane of the picture's size.
struct Plane {
  int w = 0;
  int h = 0;
  std::vector<float> v;
  Plane(int width, int height, float fill)
      : w(width), h(height), v(static_cast<std::size_t>(width) * height, fill) {}
  float& at(int x, int y) { return v[static_cast<std::size_t>(y) * w + x]; }
  float at(int x, int y) const { return v[static_cast<std::size_t>(y) * w + x]; }
};

// One pass of a box of 2r + 1 along rows (step 1) or columns (step w), edges clamped.
void BoxPass(std::vector<float>& data, int count, int length, std::size_t stride, std::size_t step,
             int r) {
  std::vector<float> line(static_cast<std::size_t>(length));
  for (int k = 0; k < count; ++k) {
    float* base = data.data() + static_cast<std::size_t>(k) * stride;
    for (int i = 0; i < length; ++i) line[static_cast<std::size_t>(i)] = base[i * step];
    const auto at = [&](int i) {
      return line[static_cast<std::size_t>(std::clamp(i, 0, length - 1))];
    };
    double sum = 0;
    for (int i = -r; i <= r; ++i) sum += at(i);
    for (int i = 0; i < length; ++i) {
      base[i * step] = static_cast<float>(sum / (2 * r + 1));
      sum += at(i + r + 1) - at(i - r);
    }
  }
}

// Gaussian blur of standard deviation sigma (pixels), by three boxes in each direction
// (W. M. Wells, "Efficient synthesis of Gaussian filters by cascaded uniform filters", IEEE
// PAMI 8(2), 1986): close enough for a phantom's soft shadows. Written here because the
// generator must not depend on the library it measures.
void Blur(Plane& p, double sigma) {
  if (sigma < 0.5) return;
  // Three boxes of 2r + 1 give the variance 3 ((2r + 1)^2 - 1) / 12.
  const int r =
      std::max(1, static_cast<int>(std::lround((std::sqrt(4 * sigma * sigma + 1) - 1) / 2)));
  for (int pass = 0; pass < 3; ++pass) {
    BoxPass(p.v, p.h, p.w, static_cast<std::size_t>(p.w), 1, r);
    BoxPass(p.v, p.w, p.h, 1, static_cast<std::size_t>(p.w), r);
  }
}

// The 8-bit sRGB code of a linear value: the codes' midpoints in linear terms, searched.
class SrgbEncoder {
 public:
  SrgbEncoder() {
    for (int code = 0; code < 255; ++code) {
      const double mid = (code + 0.5) / 255;
      bounds_[static_cast<std::size_t>(code)] =
          mid <= 0.04045 ? mid / 12.92 : std::pow((mid + 0.055) / 1.055, 2.4);
    }
  }
  std::uint8_t operator()(double linear) const {
    return static_cast<std::uint8_t>(std::upper_bound(bounds_.begin(), bounds_.end(), linear) -
                                     bounds_.begin());
  }

 private:
  std::array<double, 255> bounds_{};
};

// A smooth random field of about unit amplitude: a few plane waves of wavelengths between
// lo and hi pixels.
class Waves {
 public:
  Waves(Random& rng, double lo, double hi) {
    for (Wave& w : waves_) {
      const double length = rng.Uniform(lo, hi);
      w.k = (2 * kPi / length) * Direction(rng.Uniform(0, 2 * kPi));
      w.phase = rng.Uniform(0, 2 * kPi);
    }
  }
  double operator()(Vec2 p) const {
    double s = 0;
    for (const Wave& w : waves_) s += std::sin(Dot(w.k, p) + w.phase);
    return s / std::sqrt(static_cast<double>(waves_.size()) / 2);
  }

 private:
  struct Wave {
    Vec2 k;
    double phase = 0;
  };
  std::array<Wave, 6> waves_{};
};

// The limb: a cylinder seen from above, its axis in the picture's plane.
struct Limb {
  Vec2 centre;
  Vec2 axis;                                                           // unit, along the limb
  Vec2 across;                                                         // unit, across it
  double radius = 0;                                                   // pixels
  double U(Vec2 p) const { return Dot(p - centre, across) / radius; }  // -1 .. 1 on the limb
  bool Contains(Vec2 p) const { return std::abs(U(p)) < 1; }
};

// The skin's band values over a grid of melanin and blood multipliers, interpolated in
// their logarithms.
class SkinTable {
 public:
  explicit SkinTable(const Skin& base) : base_(base) {
    for (int i = 0; i < kN; ++i) {
      for (int j = 0; j < kN; ++j) {
        Skin s = base;
        s.melanin = std::min(0.6, base.melanin * std::exp(LogMelanin(i)));
        s.blood = std::min(0.2, base.blood * std::exp(LogBlood(j)));
        table_[static_cast<std::size_t>(i * kN + j)] = Band(Reflectance(s));
      }
    }
  }
  Rgb operator()(double melanin, double blood) const {
    const double fi =
        std::clamp((std::log(melanin) - kMelLo) / (kMelHi - kMelLo) * (kN - 1), 0.0, kN - 1.001);
    const double fj = std::clamp((std::log(blood) - kBloodLo) / (kBloodHi - kBloodLo) * (kN - 1),
                                 0.0, kN - 1.001);
    const int i = static_cast<int>(fi);
    const int j = static_cast<int>(fj);
    const double ti = fi - i;
    const double tj = fj - j;
    Rgb out{};
    for (std::size_t c = 0; c < 3; ++c) {
      const auto t = [&](int a, int b) { return table_[static_cast<std::size_t>(a * kN + b)][c]; };
      out[c] = (1 - ti) * ((1 - tj) * t(i, j) + tj * t(i, j + 1)) +
               ti * ((1 - tj) * t(i + 1, j) + tj * t(i + 1, j + 1));
    }
    return out;
  }

 private:
  static constexpr int kN = 20;
  static constexpr double kMelLo = -1.2;  // multipliers 0.3 ..
  static constexpr double kMelHi = 1.4;   // .. 4
  static constexpr double kBloodLo = -1.2;
  static constexpr double kBloodHi = 1.7;  // .. 5.5
  static double LogMelanin(int i) { return kMelLo + (kMelHi - kMelLo) * i / (kN - 1); }
  static double LogBlood(int j) { return kBloodLo + (kBloodHi - kBloodLo) * j / (kN - 1); }
  Skin base_;
  std::array<Rgb, kN * kN> table_{};
};

// What a vein of chord length L (mm) leaves of each band, tabulated over 0 .. kMaxChordMm.
class VeinTable {
 public:
  VeinTable(const Skin& skin, double depthMm) {
    for (int i = 0; i < kN; ++i)
      table_[static_cast<std::size_t>(i)] = VeinTransmission(skin, depthMm, Chord(i));
  }
  // The fraction absorbed, per band.
  Rgb Absorbed(double chordMm) const {
    const double f = std::clamp(chordMm / kMaxChordMm * (kN - 1), 0.0, kN - 1.001);
    const int i = static_cast<int>(f);
    const double t = f - i;
    Rgb out{};
    for (std::size_t c = 0; c < 3; ++c) {
      out[c] = 1 - ((1 - t) * table_[static_cast<std::size_t>(i)][c] +
                    t * table_[static_cast<std::size_t>(i + 1)][c]);
    }
    return out;
  }

 private:
  static constexpr int kN = 65;
  static constexpr double kMaxChordMm = 5.0;
  static double Chord(int i) { return kMaxChordMm * i / (kN - 1); }
  std::array<Rgb, kN> table_{};
};

struct Vein {
  std::vector<Vec2> points;  // centre line, pixels
  double radius = 0;         // pixels
};

// A meandering line roughly along `dir` through `start`, `length` pixels each way (or only
// forwards when oneWay).
Vein MakeVein(Random& rng, Vec2 start, double dir, double length, double radius, double mmPerPixel,
              bool oneWay) {
  Vein v;
  v.radius = radius;
  const double a1 = rng.Uniform(0, 4) / mmPerPixel;
  const double l1 = rng.Uniform(30, 80) / mmPerPixel;
  const double a2 = rng.Uniform(0, 1.5) / mmPerPixel;
  const double l2 = rng.Uniform(10, 25) / mmPerPixel;
  const double p1 = rng.Uniform(0, 2 * kPi);
  const double p2 = rng.Uniform(0, 2 * kPi);
  const Vec2 along = Direction(dir);
  const Vec2 side = {-along.y, along.x};
  const double step = 2.0;
  const auto wiggle = [&](double s) {
    return a1 * std::sin(2 * kPi * s / l1 + p1) + a2 * std::sin(2 * kPi * s / l2 + p2);
  };
  const double w0 = wiggle(0);
  for (double s = oneWay ? 0 : -length; s <= length; s += step) {
    v.points.push_back(start + s * along + (wiggle(s) - w0) * side);
  }
  return v;
}

double SegmentDistance(Vec2 p, Vec2 a, Vec2 b) {
  const Vec2 ab = b - a;
  const double len2 = Dot(ab, ab);
  const double t = len2 > 0 ? std::clamp(Dot(p - a, ab) / len2, 0.0, 1.0) : 0.0;
  const Vec2 d = p - (a + t * ab);
  return std::sqrt(Dot(d, d));
}

// Distance of every pixel within `reach` of the line to it; others keep their value.
void DistancesTo(const Vein& v, double reach, Plane& dist) {
  for (std::size_t k = 0; k + 1 < v.points.size(); ++k) {
    const Vec2 a = v.points[k];
    const Vec2 b = v.points[k + 1];
    const int x0 = std::max(0, static_cast<int>(std::floor(std::min(a.x, b.x) - reach)));
    const int x1 = std::min(dist.w - 1, static_cast<int>(std::ceil(std::max(a.x, b.x) + reach)));
    const int y0 = std::max(0, static_cast<int>(std::floor(std::min(a.y, b.y) - reach)));
    const int y1 = std::min(dist.h - 1, static_cast<int>(std::ceil(std::max(a.y, b.y) + reach)));
    for (int y = y0; y <= y1; ++y) {
      for (int x = x0; x <= x1; ++x) {
        const double d = SegmentDistance({x + 0.5, y + 0.5}, a, b);
        if (d < dist.at(x, y)) dist.at(x, y) = static_cast<float>(d);
      }
    }
  }
}

}  // namespace

Phantom Render(const Params& pr) {
  Random rng(pr.seed * 0x2545F4914F6CDD1Dull + 0x1234567ull);
  const int w = pr.width;
  const int h = pr.height;
  const double mm = pr.mmPerPixel;
  const Vec2 frameCentre = {w / 2.0, h / 2.0};

  // Geometry of the limb and the light.
  Limb limb;
  const double axisAngle = rng.Uniform(-0.35, 0.35);
  limb.axis = Direction(axisAngle);
  limb.across = {-limb.axis.y, limb.axis.x};
  limb.centre = frameCentre + Vec2{rng.Uniform(-0.08, 0.08) * w, rng.Uniform(-0.08, 0.08) * h};
  limb.radius = rng.Uniform(28, 42) / mm;
  const double tilt = rng.Uniform(0.25, 0.8);
  const double azimuth = rng.Uniform(-0.5, 0.5) + (rng.Chance(0.5) ? kPi : 0);
  const std::array<double, 3> light = {std::sin(tilt) * std::cos(azimuth),
                                       std::sin(tilt) * std::sin(azimuth),
                                       std::cos(tilt)};  // across, along, towards the camera
  std::array<double, 3> half = {light[0], light[1], light[2] + 1};
  const double halfLength = std::sqrt(half[0] * half[0] + half[1] * half[1] + half[2] * half[2]);
  for (double& c : half) c /= halfLength;
  const double ambient = rng.Uniform(0.15, 0.3);
  const double specular = pr.highlight ? rng.Uniform(0.02, 0.15) : 0.0;
  const double shininess = rng.Uniform(15, 60);
  const Rgb tint = {1 + rng.Uniform(-pr.tint, pr.tint), 1.0, 1 + rng.Uniform(-pr.tint, pr.tint)};
  const Vec2 falloffDir = Direction(rng.Uniform(0, 2 * kPi));
  const double extent = std::abs(w * falloffDir.x) + std::abs(h * falloffDir.y);

  // Background: white paper, grey card, dark cloth or wood.
  static constexpr std::array<Rgb, 4> kBackgrounds = {
      {{0.85, 0.85, 0.83}, {0.3, 0.3, 0.3}, {0.05, 0.05, 0.07}, {0.38, 0.24, 0.13}}};
  const Rgb background = kBackgrounds[static_cast<std::size_t>(rng.Next() % kBackgrounds.size())];

  // Skin texture: slow variation of melanin and blood, freckles, redness, round blotches of
  // deep blood, and fine brightness texture.
  const Waves melaninWaves(rng, 15 / mm, 60 / mm);
  const Waves bloodWaves(rng, 15 / mm, 60 / mm);
  Plane melanin(w, h, 1.0f);
  Plane blood(w, h, 1.0f);
  Plane chord(w, h, 0.0f);  // mm of deep blood along the line of sight
  Plane fine(w, h, 0.0f);
  const double limbCm2 = 2 * limb.radius * mm * (w + h) * mm / 100.0;
  struct Blotch {
    Vec2 at;
    double radius;
    double strength;
  };
  const auto blotches = [&](double perCm2, double dLo, double dHi, double sLo, double sHi) {
    std::vector<Blotch> out;
    const int n = pr.texture ? static_cast<int>(perCm2 * limbCm2 * rng.Uniform(0.5, 1.5)) : 0;
    for (int i = 0; i < n; ++i) {
      out.push_back({{rng.Uniform(0, w), rng.Uniform(0, h)},
                     rng.Uniform(dLo, dHi) / 2 / mm,
                     rng.Uniform(sLo, sHi)});
    }
    return out;
  };
  const std::vector<Blotch> freckles = blotches(0.25, 1, 4, 1.5, 3);
  const std::vector<Blotch> redness = blotches(0.08, 2, 7, 1.5, 3);
  const std::vector<Blotch> deep = blotches(0.03, 2, 5, 1, 1);
  const auto stamp = [&](const std::vector<Blotch>& list, Plane& p, bool multiply) {
    for (const Blotch& b : list) {
      const int r = static_cast<int>(std::ceil(b.radius)) + 1;
      for (int y = std::max(0, static_cast<int>(b.at.y) - r);
           y <= std::min(h - 1, static_cast<int>(b.at.y) + r); ++y) {
        for (int x = std::max(0, static_cast<int>(b.at.x) - r);
             x <= std::min(w - 1, static_cast<int>(b.at.x) + r); ++x) {
          const Vec2 d = Vec2{x + 0.5, y + 0.5} - b.at;
          const double t = std::sqrt(Dot(d, d)) / b.radius;
          if (t >= 1) continue;
          if (multiply) {
            // A soft-edged disc.
            const double weight = 0.5 * (1 + std::cos(kPi * t));
            p.at(x, y) *= static_cast<float>(std::pow(b.strength, weight));
          } else {
            // A ball of blood: its chord at this distance from its centre.
            p.at(x, y) =
                std::max(p.at(x, y), static_cast<float>(2 * b.radius * mm * std::sqrt(1 - t * t)));
          }
        }
      }
    }
  };
  if (pr.texture) {
    // The waves are slow: evaluated every kCoarse pixels and interpolated.
    constexpr int kCoarse = 4;
    const int cw = w / kCoarse + 2;
    const int ch = h / kCoarse + 2;
    Plane coarseMelanin(cw, ch, 0);
    Plane coarseBlood(cw, ch, 0);
    for (int y = 0; y < ch; ++y) {
      for (int x = 0; x < cw; ++x) {
        const Vec2 p = {static_cast<double>(x * kCoarse), static_cast<double>(y * kCoarse)};
        coarseMelanin.at(x, y) = static_cast<float>(std::exp(0.15 * melaninWaves(p)));
        coarseBlood.at(x, y) = static_cast<float>(std::exp(0.3 * bloodWaves(p)));
      }
    }
    for (int y = 0; y < h; ++y) {
      const int cy = y / kCoarse;
      const float ty = static_cast<float>(y % kCoarse) / kCoarse;
      for (int x = 0; x < w; ++x) {
        const int cx = x / kCoarse;
        const float tx = static_cast<float>(x % kCoarse) / kCoarse;
        const auto lerp = [&](const Plane& c) {
          return (1 - ty) * ((1 - tx) * c.at(cx, cy) + tx * c.at(cx + 1, cy)) +
                 ty * ((1 - tx) * c.at(cx, cy + 1) + tx * c.at(cx + 1, cy + 1));
        };
        melanin.at(x, y) = lerp(coarseMelanin);
        blood.at(x, y) = lerp(coarseBlood);
        fine.at(x, y) = static_cast<float>(rng.Normal());
      }
    }
  }
  stamp(freckles, melanin, true);
  stamp(redness, blood, true);
  stamp(deep, chord, false);
  Blur(fine, 0.3 / mm);
  // The blurred white noise has a standard deviation of about 1 / (2 sqrt(pi) sigma).
  const double fineGain = 0.03 * 2 * std::sqrt(kPi) * std::max(0.5, 0.3 / mm);

  // Veins: a few lines roughly along the limb, some with a branch.
  const double blurSigma = 0.5 * (pr.veinDepthMm + 1.0) / mm;  // the shadow's lateral spread
  // Past the vein's wall its shadow still darkens the skin: not scored as either.
  const double marginPx = std::max(1.0, 1.5 * blurSigma + 0.25 / mm);
  const double nearPx = kNearMm / mm;
  Plane nearest(w, h, std::numeric_limits<float>::infinity());  // distance to a vein's wall
  std::vector<std::uint8_t> label(static_cast<std::size_t>(w) * h, kSkin);
  std::vector<std::uint8_t> scoreMask(label.size(), kScoreFar);
  std::vector<Vein> veins;
  const int count = 2 + static_cast<int>(rng.Next() % 4);
  const double length = std::hypot(w, h);
  for (int i = 0; i < count; ++i) {
    const double radius = rng.Uniform(pr.minVeinMm, pr.maxVeinMm) / 2 / mm;
    const Vec2 start = limb.centre + rng.Uniform(-0.75, 0.75) * limb.radius * limb.across +
                       rng.Uniform(-0.3, 0.3) * w * limb.axis;
    const double dir = axisAngle + rng.Uniform(-0.45, 0.45);
    veins.push_back(MakeVein(rng, start, dir, length, radius, mm, false));
    if (rng.Chance(0.4)) {
      const Vein& trunk = veins.back();
      const Vec2 fork =
          trunk.points[trunk.points.size() / 2 + rng.Next() % (trunk.points.size() / 4)];
      const double branchDir = dir + (rng.Chance(0.5) ? 1 : -1) * rng.Uniform(0.35, 0.7);
      veins.push_back(MakeVein(rng, fork, branchDir, rng.Uniform(30, 80) / mm,
                               radius * rng.Uniform(0.6, 0.9), mm, true));
    }
  }
  for (const Vein& v : veins) {
    Plane dist(w, h, std::numeric_limits<float>::infinity());
    const double diameter = 2 * v.radius;
    DistancesTo(v, diameter + std::max(marginPx, nearPx) + 1, dist);
    for (std::size_t k = 0; k < dist.v.size(); ++k) {
      const double d = dist.v[k];
      if (!std::isfinite(d)) continue;
      // Core beats unscored beats near beats far, whichever vein gives each.
      std::uint8_t& s = scoreMask[k];
      if (d <= diameter / 4) {
        s = kScoreCore;
      } else if (d <= diameter) {
        if (s != kScoreCore) s = kScoreNone;
      } else if (d <= diameter + nearPx && s == kScoreFar) {
        s = kScoreNear;
      }
      nearest.v[k] = std::min(nearest.v[k], static_cast<float>(d - v.radius));  // from the wall
      if (d < v.radius) {
        chord.v[k] = std::max(chord.v[k],
                              static_cast<float>(2 * std::sqrt(v.radius * v.radius - d * d) * mm));
      }
      if (d <= std::max(0.5 * v.radius, 0.75)) {
        label[k] = kVeinCore;
      } else if (d <= v.radius + marginPx && label[k] != kVeinCore) {
        label[k] = kMargin;
      }
    }
  }

  // What the veins and deep blotches take from each band, blurred by their depth.
  const VeinTable veinTable(pr.skin, pr.veinDepthMm);
  std::array<Plane, 3> absorbed = {Plane(w, h, 0), Plane(w, h, 0), Plane(w, h, 0)};
  for (std::size_t k = 0; k < chord.v.size(); ++k) {
    if (chord.v[k] <= 0) continue;
    const Rgb a = veinTable.Absorbed(chord.v[k]);
    for (std::size_t c = 0; c < 3; ++c) absorbed[c].v[k] = static_cast<float>(a[c]);
  }
  for (Plane& p : absorbed) Blur(p, blurSigma);

  // Light on every pixel, then the exposure that puts the brightest skin at 50-85 %.
  const SkinTable skinTable(pr.skin);
  Phantom out;
  out.params = pr;
  out.clean.assign(static_cast<std::size_t>(w) * h * 3, 0.0f);
  out.nearVein.assign(static_cast<std::size_t>(w) * h, 0);
  out.limbEdge.assign(static_cast<std::size_t>(w) * h, 0);
  out.blotch.assign(static_cast<std::size_t>(w) * h, 0);
  for (const Blotch& b : deep) {
    const int r = static_cast<int>(std::ceil(b.radius));
    for (int y = std::max(0, static_cast<int>(b.at.y) - r);
         y <= std::min(h - 1, static_cast<int>(b.at.y) + r); ++y) {
      for (int x = std::max(0, static_cast<int>(b.at.x) - r);
           x <= std::min(w - 1, static_cast<int>(b.at.x) + r); ++x) {
        const Vec2 d = Vec2{x + 0.5, y + 0.5} - b.at;
        if (Dot(d, d) < b.radius * b.radius) out.blotch[static_cast<std::size_t>(y) * w + x] = 1;
      }
    }
  }
  double brightest = 1e-6;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const std::size_t k = static_cast<std::size_t>(y) * w + x;
      const Vec2 p = {x + 0.5, y + 0.5};
      const double t = Dot(p - frameCentre, falloffDir) / extent + 0.5;
      const double across = std::pow(pr.falloff, 0.5 - t);
      Rgb value{};
      if (!limb.Contains(p)) {
        label[k] = kBackground;
        scoreMask[k] = kScoreBackground;
        if ((std::abs(limb.U(p)) - 1) * limb.radius <= kEdgeMm / mm) out.limbEdge[k] = 1;
        for (std::size_t c = 0; c < 3; ++c) value[c] = across * tint[c] * background[c];
      } else {
        const double u = limb.U(p);
        const std::array<double, 3> normal = {u, 0.0, std::sqrt(1 - u * u)};
        const double lambert = normal[0] * light[0] + normal[2] * light[2];
        const double shade =
            pr.limbShading ? ambient + (1 - ambient) * std::max(0.0, lambert) : 1.0;
        const double nh = pr.limbShading ? normal[0] * half[0] + normal[2] * half[2] : 1.0;
        const double shine = specular * std::pow(std::max(0.0, nh), shininess) + 0.01 * shade;
        const Rgb skin = skinTable(melanin.v[k], blood.v[k]);
        const double texture = 1 + fineGain * fine.v[k];
        for (std::size_t c = 0; c < 3; ++c) {
          value[c] =
              across * tint[c] * (shade * skin[c] * texture * (1 - absorbed[c].v[k]) + shine);
        }
        brightest = std::max(brightest, value[0]);
        if (label[k] == kSkin && nearest.v[k] <= nearPx) out.nearVein[k] = 1;
      }
      for (std::size_t c = 0; c < 3; ++c) out.clean[3 * k + c] = static_cast<float>(value[c]);
    }
  }
  const double exposure = rng.Uniform(0.5, 0.85) / brightest;
  for (float& v : out.clean) v = static_cast<float>(v * exposure);

  // The sensor, the camera's sRGB encoding and its JPEG.
  const SrgbEncoder encode;
  TBitmap bmp(w, h, TPixelFormat::pf24bit);
  for (int y = 0; y < h; ++y) {
    std::uint8_t* row = bmp.MutableScanLine(y);
    for (int x = 0; x < w; ++x) {
      for (std::size_t c = 0; c < 3; ++c) {
        double v = out.clean[3 * (static_cast<std::size_t>(y) * w + x) + c];
        if (pr.fullWell > 0) {
          const double electrons = std::max(0.0, v) * pr.fullWell;
          v += (std::sqrt(electrons) * rng.Normal() + pr.readNoise * rng.Normal()) / pr.fullWell;
        }
        // Rows hold blue, green, red.
        row[3 * x + 2 - c] = encode(v);
      }
    }
  }
  if (pr.jpegQuality > 0) {
    out.file = EncodeJpeg(bmp, pr.jpegQuality);
    TJPEGImage jpeg;
    jpeg.LoadFromMemory(out.file);
    out.photo = jpeg.GetBitmap();
  } else {
    out.photo = bmp;
  }
  for (std::size_t k = 0; k < label.size(); ++k) {
    if (label[k] != kSkin) out.blotch[k] = 0;
  }
  out.label = std::move(label);
  out.scoreMask = std::move(scoreMask);
  for (const Vein& v : veins) out.diametersMm.push_back(2 * v.radius * mm);
  return out;
}

}  // namespace venule::phantom
