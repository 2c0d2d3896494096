#include "phantom.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numbers>
#include <utility>

#include "heic_write.h"
#include "venule/jpeg_image.h"
#include "venule/photo_file.h"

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

// A limb or a finger: a capsule seen from above (a cylinder of `radius` pixels around the
// segment from a to b, rounded at its ends).
struct Capsule {
  Vec2 a;
  Vec2 b;
  double radius = 0;
  // The offset of p from the nearest point of the axis, in radii (length below 1 inside).
  Vec2 Offset(Vec2 p) const {
    const Vec2 ab = b - a;
    const double t = std::clamp(Dot(p - a, ab) / Dot(ab, ab), 0.0, 1.0);
    return (1 / radius) * (p - (a + t * ab));
  }
};

// The skin's band values over a grid of melanin and blood multipliers, interpolated in
// their logarithms.
class SkinTable {
 public:
  SkinTable(const Skin& base, const Camera& camera) : base_(base) {
    for (int i = 0; i < kN; ++i) {
      for (int j = 0; j < kN; ++j) {
        Skin s = base;
        s.melanin = std::min(0.6, base.melanin * std::exp(LogMelanin(i)));
        s.blood = std::min(0.2, base.blood * std::exp(LogBlood(j)));
        table_[static_cast<std::size_t>(i * kN + j)] = Band(Reflectance(s), camera);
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
  // Points at least half a millimetre apart: the bends are tens of millimetres long.
  const double step = std::max(2.0, 0.5 / mmPerPixel);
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

// Calls f(x, y, d) for every pixel within `reach` of the polyline, d its distance to the
// segment at hand (a pixel near two segments is visited twice: f keeps the least).
template <class F>
void ForNear(const std::vector<Vec2>& points, double reach, int w, int h, F&& f) {
  for (std::size_t k = 0; k + 1 < points.size(); ++k) {
    const Vec2 a = points[k];
    const Vec2 b = points[k + 1];
    const int x0 = std::max(0, static_cast<int>(std::floor(std::min(a.x, b.x) - reach)));
    const int x1 = std::min(w - 1, static_cast<int>(std::ceil(std::max(a.x, b.x) + reach)));
    const int y0 = std::max(0, static_cast<int>(std::floor(std::min(a.y, b.y) - reach)));
    const int y1 = std::min(h - 1, static_cast<int>(std::ceil(std::max(a.y, b.y) + reach)));
    for (int y = y0; y <= y1; ++y) {
      for (int x = x0; x <= x1; ++x) {
        const double d = SegmentDistance({x + 0.5, y + 0.5}, a, b);
        if (d <= reach) f(x, y, d);
      }
    }
  }
}

// How much of a pixel a line of `widthPx` covers at distance d from its centre line: its
// area share for lines thinner than a pixel, a one-pixel ramp at the edges of wider ones.
double Coverage(double d, double widthPx) {
  if (widthPx < 1) return std::clamp(1 - d, 0.0, 1.0) * widthPx;
  return std::clamp(widthPx / 2 + 0.5 - d, 0.0, 1.0);
}

// A short, slightly bent line: `length` pixels from start along angle, bending by `bend`
// (radians over its length).
std::vector<Vec2> Arc(Vec2 start, double angle, double length, double bend) {
  std::vector<Vec2> out;
  const int n = std::max(2, static_cast<int>(length / 4) + 1);
  Vec2 p = start;
  for (int i = 0; i < n; ++i) {
    out.push_back(p);
    const double t = static_cast<double>(i) / (n - 1);
    p = p + (length / (n - 1)) * Direction(angle + bend * (t - 0.5));
  }
  return out;
}

struct Scene {
  std::vector<Capsule> limbs;
  double axisAngle = 0;
  Vec2 axis;
  Vec2 across;
};

// One forearm, two side by side with background between them, or three or four fingers
// with gaps, ending in the frame.
Scene MakeScene(Random& rng, int kind, int w, int h, double mm) {
  Scene sc;
  sc.axisAngle = rng.Uniform(-0.35, 0.35);
  sc.axis = Direction(sc.axisAngle);
  sc.across = {-sc.axis.y, sc.axis.x};
  const Vec2 centre =
      Vec2{w / 2.0, h / 2.0} + Vec2{rng.Uniform(-0.08, 0.08) * w, rng.Uniform(-0.08, 0.08) * h};
  const double far = 2.0 * std::hypot(w, h);
  const auto straight = [&](Vec2 c, double radius) {
    sc.limbs.push_back({c - far * sc.axis, c + far * sc.axis, radius});
  };
  if (kind == 0) {
    straight(centre, rng.Uniform(28, 42) / mm);
  } else if (kind == 1) {
    const double r1 = rng.Uniform(22, 34) / mm;
    const double r2 = rng.Uniform(22, 34) / mm;
    const double gap = rng.Uniform(2, 25) / mm;
    // The gap between the two limbs' edges is `gap`, centred on the frame.
    const double span = r1 + gap + r2;
    straight(centre + (r1 - span / 2) * sc.across, r1);
    straight(centre + (span / 2 - r2) * sc.across, r2);
  } else {
    const int n = 3 + static_cast<int>(rng.Next() % 2);
    std::vector<double> radii;
    std::vector<double> gaps;
    double total = 0;
    for (int i = 0; i < n; ++i) {
      radii.push_back(rng.Uniform(7, 10) / mm);
      gaps.push_back(i + 1 < n ? rng.Uniform(0.5, 4) / mm : 0);
      total += 2 * radii.back() + gaps.back();
    }
    double at = -total / 2;
    // The tips lie in the frame, the fingers run out of it.
    const double tipAt = rng.Uniform(-0.3, 0.1) * std::max(w, h);
    for (int i = 0; i < n; ++i) {
      const Vec2 c = centre + (at + radii[static_cast<std::size_t>(i)]) * sc.across;
      const Vec2 tip = c + (tipAt + rng.Uniform(-12, 12) / mm) * sc.axis;
      sc.limbs.push_back({tip, tip + far * sc.axis, radii[static_cast<std::size_t>(i)]});
      at += 2 * radii[static_cast<std::size_t>(i)] + gaps[static_cast<std::size_t>(i)];
    }
  }
  return sc;
}

}  // namespace

void UseCamera(Params& p, int index) {
  struct Preset {
    const char* name;
    Camera camera;
    std::array<double, 9> matrix;
  };
  // A reference camera without a matrix, and three whose filters are shifted and widened,
  // with the saturating matrices phones and compacts apply (rows sum to 1: grey stays grey).
  static const std::array<Preset, kCameras> kPresets = {{
      {"reference", {{605, 540, 460}, {30, 30, 25}}, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
      {"phone-1",
       {{600, 535, 465}, {35, 33, 28}},
       {1.5, -0.35, -0.15, -0.2, 1.4, -0.2, -0.05, -0.45, 1.5}},
      {"phone-2",
       {{612, 545, 455}, {28, 36, 22}},
       {1.7, -0.5, -0.2, -0.25, 1.5, -0.25, 0.0, -0.6, 1.6}},
      {"compact",
       {{595, 530, 470}, {40, 38, 30}},
       {1.25, -0.15, -0.1, -0.1, 1.2, -0.1, -0.05, -0.2, 1.25}},
  }};
  const Preset& preset = kPresets[static_cast<std::size_t>(std::clamp(index, 0, kCameras - 1))];
  p.camera = preset.camera;
  p.colourMatrix = preset.matrix;
  p.cameraName = preset.name;
}

Phantom Render(const Params& pr) {
  Random rng(pr.seed * 0x2545F4914F6CDD1Dull + 0x1234567ull);
  const int w = pr.width;
  const int h = pr.height;
  const double mm = pr.mmPerPixel;
  const Vec2 frameCentre = {w / 2.0, h / 2.0};
  const std::size_t n = static_cast<std::size_t>(w) * h;

  // Geometry of the limbs and the light.
  const double kindDraw = rng.Uniform();
  const int kind = pr.scene >= 0 ? pr.scene : (kindDraw < 0.45 ? 0 : kindDraw < 0.65 ? 1 : 2);
  const Scene scene = MakeScene(rng, kind, w, h, mm);
  const double tilt = rng.Uniform(0.25, 0.8);
  const double azimuth = rng.Uniform(-0.5, 0.5) + (rng.Chance(0.5) ? kPi : 0);
  const Vec2 lightXy =
      std::sin(tilt) * (std::cos(azimuth) * scene.across + std::sin(azimuth) * scene.axis);
  const std::array<double, 3> light = {lightXy.x, lightXy.y, std::cos(tilt)};
  std::array<double, 3> half = {light[0], light[1], light[2] + 1};
  const double halfLength = std::sqrt(half[0] * half[0] + half[1] * half[1] + half[2] * half[2]);
  for (double& c : half) c /= halfLength;
  const double ambient = rng.Uniform(0.15, 0.3);
  const double specular = pr.highlight ? rng.Uniform(0.02, 0.15) : 0.0;
  const double shininess = rng.Uniform(15, 60);
  // The white balance off towards warmer or cooler light: red and blue move oppositely.
  const double balance = rng.Uniform(-1, 1) * pr.tint;
  const Rgb tint = {1 + balance, 1.0 + rng.Uniform(-0.15, 0.15) * pr.tint, 1 - balance};
  const Vec2 falloffDir = Direction(rng.Uniform(0, 2 * kPi));
  const double extent = std::abs(w * falloffDir.x) + std::abs(h * falloffDir.y);

  // Background: white paper, grey card, dark cloth or wood.
  static constexpr std::array<Rgb, 4> kBackgrounds = {
      {{0.85, 0.85, 0.83}, {0.3, 0.3, 0.3}, {0.05, 0.05, 0.07}, {0.38, 0.24, 0.13}}};
  const Rgb background = kBackgrounds[static_cast<std::size_t>(rng.Next() % kBackgrounds.size())];

  // Which limb each pixel shows (-1: background), and how far background lies from skin.
  std::vector<std::int8_t> owner(n, -1);
  Phantom out;
  out.limbEdge.assign(n, 0);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const Vec2 p = {x + 0.5, y + 0.5};
      const std::size_t k = static_cast<std::size_t>(y) * w + x;
      double nearestEdgeMm = std::numeric_limits<double>::infinity();
      for (std::size_t i = 0; i < scene.limbs.size(); ++i) {
        const Vec2 o = scene.limbs[i].Offset(p);
        const double r = std::sqrt(Dot(o, o));
        if (r < 1 && owner[k] < 0) owner[k] = static_cast<std::int8_t>(i);
        nearestEdgeMm = std::min(nearestEdgeMm, (r - 1) * scene.limbs[i].radius * mm);
      }
      if (owner[k] < 0 && nearestEdgeMm <= kEdgeMm) out.limbEdge[k] = 1;
    }
  }

  // Skin texture: slow variation of melanin and blood, freckles, redness, round blotches of
  // deep blood, and fine brightness texture.
  const Waves melaninWaves(rng, 15 / mm, 60 / mm);
  const Waves bloodWaves(rng, 15 / mm, 60 / mm);
  Plane melanin(w, h, 1.0f);
  Plane blood(w, h, 1.0f);
  Plane fine(w, h, 0.0f);
  const double frameCm2 = w * h * mm * mm / 100.0;
  struct Blotch {
    Vec2 at;
    double radius;
    double strength;
  };
  const auto blotches = [&](double perCm2, double dLo, double dHi, double sLo, double sHi) {
    std::vector<Blotch> list;
    const int count = pr.texture ? static_cast<int>(perCm2 * frameCm2 * rng.Uniform(0.5, 1.5)) : 0;
    for (int i = 0; i < count; ++i) {
      list.push_back({{rng.Uniform(0, w), rng.Uniform(0, h)},
                      rng.Uniform(dLo, dHi) / 2 / mm,
                      rng.Uniform(sLo, sHi)});
    }
    return list;
  };
  // Some skins are freckled: up to ten times the usual number.
  const double freckled = rng.Chance(0.3) ? rng.Uniform(2, 10) : 1.0;
  const std::vector<Blotch> freckles = blotches(0.12 * freckled, 1, 4, 1.5, 3);
  const std::vector<Blotch> redness = blotches(0.04, 2, 7, 1.5, 3);
  const std::vector<Blotch> deep = blotches(0.015, 2, 5, 1, 1);
  const auto stamp = [&](const std::vector<Blotch>& list, Plane& p) {
    for (const Blotch& b : list) {
      const int r = static_cast<int>(std::ceil(b.radius)) + 1;
      for (int y = std::max(0, static_cast<int>(b.at.y) - r);
           y <= std::min(h - 1, static_cast<int>(b.at.y) + r); ++y) {
        for (int x = std::max(0, static_cast<int>(b.at.x) - r);
             x <= std::min(w - 1, static_cast<int>(b.at.x) + r); ++x) {
          const Vec2 d = Vec2{x + 0.5, y + 0.5} - b.at;
          const double t = std::sqrt(Dot(d, d)) / b.radius;
          if (t >= 1) continue;
          // A soft-edged disc.
          const double weight = 0.5 * (1 + std::cos(kPi * t));
          p.at(x, y) *= static_cast<float>(std::pow(b.strength, weight));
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
  stamp(freckles, melanin);
  stamp(redness, blood);
  Blur(fine, 0.3 / mm);
  // The blurred white noise has a standard deviation of about 1 / (2 sqrt(pi) sigma).
  const double fineGain = 0.03 * 2 * std::sqrt(kPi) * std::max(0.5, 0.3 / mm);

  // The surface's relief (mm): tendons and knuckles raise it, creases fold it in; folds
  // also keep light out of themselves.
  Plane height(w, h, 0.0f);
  Plane occlusion(w, h, 1.0f);
  const auto ridge = [&](const std::vector<Vec2>& line, double heightMm, double sigmaMm) {
    const double s = sigmaMm / mm;
    ForNear(line, 3 * s, w, h, [&](int x, int y, double d) {
      const float v = static_cast<float>(heightMm * std::exp(-d * d / (2 * s * s)));
      float& at = height.at(x, y);
      at = heightMm > 0 ? std::max(at, v) : std::min(at, v);
    });
  };
  const auto crease = [&](const std::vector<Vec2>& line) {
    const double sigmaMm = rng.Uniform(0.1, 0.35);
    const double dark = rng.Uniform(0.1, 0.35);
    ridge(line, -rng.Uniform(0.02, 0.1), sigmaMm);
    const double s = std::max(0.5, sigmaMm / mm);
    ForNear(line, 3 * s, w, h, [&](int x, int y, double d) {
      const float v = static_cast<float>(1 - dark * std::exp(-d * d / (2 * s * s)));
      occlusion.at(x, y) = std::min(occlusion.at(x, y), v);
    });
  };
  const auto onLimb = [&](const Capsule& c, double alongMm, double acrossFraction) {
    const Vec2 dir = (1 / std::sqrt(Dot(c.b - c.a, c.b - c.a))) * (c.b - c.a);
    const Vec2 side = {-dir.y, dir.x};
    // Straight limbs: along from the point nearest the frame's centre; fingers: from the tip.
    const Vec2 base = kind == 2 ? c.a : c.a + Dot(frameCentre - c.a, dir) * dir;
    return base + (alongMm / mm) * dir + (acrossFraction * c.radius) * side;
  };
  if (pr.ridges) {
    for (const Capsule& c : scene.limbs) {
      const double dir = std::atan2(c.b.y - c.a.y, c.b.x - c.a.x);
      if (kind == 2) {
        // A knuckle and the finger's joint creases.
        const double at = rng.Uniform(22, 38);
        ridge(Arc(onLimb(c, at, 0), dir, 0.1, 0), rng.Uniform(1, 3), rng.Uniform(3, 5));
        if (pr.creases) {
          for (const double joint : {at - rng.Uniform(4, 8), rng.Uniform(8, 14)}) {
            crease(Arc(onLimb(c, joint, -0.6), dir + kPi / 2 + rng.Uniform(-0.2, 0.2),
                       1.2 * c.radius, rng.Uniform(-0.3, 0.3)));
          }
        }
      } else {
        const int tendons = rng.Chance(0.6) ? 1 + static_cast<int>(rng.Next() % 4) : 0;
        for (int i = 0; i < tendons; ++i) {
          const double length = rng.Uniform(40, 150) / mm;
          ridge(Arc(onLimb(c, rng.Uniform(-40, 0), rng.Uniform(-0.6, 0.6)),
                    dir + rng.Uniform(-0.15, 0.15), length, rng.Uniform(-0.2, 0.2)),
                rng.Uniform(0.4, 1.8), rng.Uniform(1, 2.5));
        }
        if (rng.Chance(0.3)) {
          // A wrist bone.
          ridge(Arc(onLimb(c, rng.Uniform(-30, 30), rng.Uniform(-0.7, 0.7)), dir, 0.1, 0),
                rng.Uniform(1.5, 4), rng.Uniform(4, 8));
        }
      }
    }
  }
  if (pr.creases && kind != 2) {
    const int count = static_cast<int>(rng.Uniform(0, 0.06) * frameCm2 + rng.Uniform(0, 2));
    for (int i = 0; i < count; ++i) {
      const Capsule& c = scene.limbs[rng.Next() % scene.limbs.size()];
      crease(Arc(onLimb(c, rng.Uniform(-0.5, 0.5) * w * mm, rng.Uniform(-0.8, 0.8)),
                 scene.axisAngle + kPi / 2 + rng.Uniform(-0.35, 0.35), rng.Uniform(8, 40) / mm,
                 rng.Uniform(-0.4, 0.4)));
    }
  }
  // The relief's slopes (mm per mm), by central differences.
  Plane slopeX(w, h, 0.0f);
  Plane slopeY(w, h, 0.0f);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int xl = std::max(0, x - 1);
      const int xr = std::min(w - 1, x + 1);
      const int yu = std::max(0, y - 1);
      const int yd = std::min(h - 1, y + 1);
      slopeX.at(x, y) =
          static_cast<float>((height.at(xr, y) - height.at(xl, y)) / ((xr - xl) * mm + 1e-12));
      slopeY.at(x, y) =
          static_cast<float>((height.at(x, yd) - height.at(x, yu)) / ((yd - yu) * mm + 1e-12));
    }
  }

  // Veins: a few lines roughly along the limbs, some with a branch; each on its own limb.
  const double nearPx = kNearMm / mm;
  Plane nearest(w, h, std::numeric_limits<float>::infinity());  // distance to a vein's wall
  std::vector<std::uint8_t> label(n, kSkin);
  std::vector<std::uint8_t> scoreMask(n, kScoreFar);
  std::array<Plane, 3> kept = {Plane(w, h, 1), Plane(w, h, 1), Plane(w, h, 1)};
  struct PlacedVein {
    Vein vein;
    int limb;
  };
  std::vector<PlacedVein> veins;
  const int count = 2 + static_cast<int>(rng.Next() % 4);
  const double length = std::hypot(w, h);
  for (int i = 0; i < count; ++i) {
    const int limb = static_cast<int>(rng.Next() % scene.limbs.size());
    const Capsule& c = scene.limbs[static_cast<std::size_t>(limb)];
    const double radius = rng.Uniform(pr.minVeinMm, pr.maxVeinMm) / 2 / mm;
    const double dir = std::atan2(c.b.y - c.a.y, c.b.x - c.a.x) +
                       rng.Uniform(-0.45, 0.45) * (kind == 2 ? 0.3 : 1.0);
    const Vec2 start = kind == 2
                           ? onLimb(c, rng.Uniform(10, 40), rng.Uniform(-0.5, 0.5))
                           : onLimb(c, rng.Uniform(-0.3, 0.3) * w * mm, rng.Uniform(-0.75, 0.75));
    veins.push_back({MakeVein(rng, start, dir, length, radius, mm, false), limb});
    if (rng.Chance(0.4)) {
      const Vein& trunk = veins.back().vein;
      const Vec2 fork =
          trunk.points[trunk.points.size() / 2 + rng.Next() % (trunk.points.size() / 4)];
      const double branchDir = dir + (rng.Chance(0.5) ? 1 : -1) * rng.Uniform(0.35, 0.7);
      veins.push_back({MakeVein(rng, fork, branchDir, rng.Uniform(30, 80) / mm,
                                radius * rng.Uniform(0.6, 0.9), mm, true),
                       limb});
    }
  }
  const auto darken = [&](std::size_t k, const Rgb& centre, double d, double fwhm) {
    const double profile = std::exp(-4 * std::log(2.0) * d * d / (fwhm * fwhm));
    for (std::size_t c = 0; c < 3; ++c) kept[c].v[k] *= static_cast<float>(1 - centre[c] * profile);
  };
  for (const auto& [v, limb] : veins) {
    const double diameter = 2 * v.radius;
    const double fwhm = VeinProfileFwhmMm(pr.veinDepthMm, diameter * mm) / mm;
    const Rgb centre = VeinContrast(pr.skin, pr.veinDepthMm, diameter * mm, pr.camera);
    // Past the vein's wall its shadow still darkens the skin, down to a tenth of its
    // darkest at 0.91 of the profile's width: not scored as either.
    const double marginPx = std::max({1.0, 0.91 * fwhm - v.radius, 0.25 / mm});
    Plane dist(w, h, std::numeric_limits<float>::infinity());
    DistancesTo(v, std::max(diameter + std::max(marginPx, nearPx), 1.5 * fwhm) + 1, dist);
    for (std::size_t k = 0; k < n; ++k) {
      const double d = dist.v[k];
      if (!std::isfinite(d) || owner[k] != limb) continue;
      darken(k, centre, d, fwhm);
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
      if (d <= std::max(0.5 * v.radius, 0.75)) {
        label[k] = kVeinCore;
      } else if (d <= v.radius + marginPx && label[k] != kVeinCore) {
        label[k] = kMargin;
      }
    }
  }
  // Round blotches of deep blood, at the veins' depth: a vein's colour without its shape.
  out.blotch.assign(n, 0);
  for (const Blotch& b : deep) {
    const double fwhm = VeinProfileFwhmMm(pr.veinDepthMm, 2 * b.radius * mm) / mm;
    const Rgb centre = VeinContrast(pr.skin, pr.veinDepthMm, 2 * b.radius * mm, pr.camera);
    const int r = static_cast<int>(std::ceil(1.5 * fwhm));
    for (int y = std::max(0, static_cast<int>(b.at.y) - r);
         y <= std::min(h - 1, static_cast<int>(b.at.y) + r); ++y) {
      for (int x = std::max(0, static_cast<int>(b.at.x) - r);
           x <= std::min(w - 1, static_cast<int>(b.at.x) + r); ++x) {
        const Vec2 d = Vec2{x + 0.5, y + 0.5} - b.at;
        const std::size_t k = static_cast<std::size_t>(y) * w + x;
        darken(k, centre, std::max(0.0, std::sqrt(Dot(d, d)) - 0.5 * b.radius), fwhm);
        if (Dot(d, d) < b.radius * b.radius) out.blotch[k] = 1;
      }
    }
  }

  // Ink on the skin (marker pen, tattoo lines): a colour of its own, often bluish.
  static constexpr std::array<Rgb, 5> kInks = {{{0.35, 0.55, 0.9},
                                                {0.25, 0.25, 0.27},
                                                {0.45, 0.8, 0.6},
                                                {0.9, 0.35, 0.4},
                                                {0.55, 0.35, 0.8}}};
  std::array<Plane, 3> ink = {Plane(w, h, 1), Plane(w, h, 1), Plane(w, h, 1)};
  const int inkLines = pr.ink && rng.Chance(0.35) ? 1 + static_cast<int>(rng.Next() % 2) : 0;
  for (int i = 0; i < inkLines; ++i) {
    const Rgb colour = kInks[static_cast<std::size_t>(rng.Next() % kInks.size())];
    const double strength = rng.Uniform(0.4, 1);
    const double widthPx = rng.Uniform(0.4, 2.0) / mm;
    const Capsule& c = scene.limbs[rng.Next() % scene.limbs.size()];
    const Vein path = MakeVein(rng, onLimb(c, rng.Uniform(-20, 30), rng.Uniform(-0.6, 0.6)),
                               rng.Uniform(0, 2 * kPi), rng.Uniform(15, 80) / mm, 0, mm, true);
    ForNear(path.points, widthPx / 2 + 1, w, h, [&](int x, int y, double d) {
      const double cover = Coverage(d, widthPx) * strength;
      for (std::size_t ch = 0; ch < 3; ++ch) {
        float& at = ink[ch].at(x, y);
        at = std::min(at, static_cast<float>(std::pow(colour[ch], cover)));
      }
    });
  }

  // Streaks of sheen along the limb (moist or oily skin), white like the highlight.
  Plane sheen(w, h, 0.0f);
  const int streaks = pr.streaks && rng.Chance(0.5) ? 1 + static_cast<int>(rng.Next() % 3) : 0;
  for (int i = 0; i < streaks; ++i) {
    const Capsule& c = scene.limbs[rng.Next() % scene.limbs.size()];
    const double s = rng.Uniform(0.3, 1.5) / mm;
    const double strength = rng.Uniform(0.03, 0.2);
    const double len = rng.Uniform(10, 60) / mm;
    const std::vector<Vec2> line =
        Arc(onLimb(c, rng.Uniform(-20, 20), rng.Uniform(-0.8, 0.8)),
            std::atan2(c.b.y - c.a.y, c.b.x - c.a.x) + rng.Uniform(-0.1, 0.1), len, 0);
    const Vec2 mid = line[line.size() / 2];
    ForNear(line, 3 * s, w, h, [&](int x, int y, double d) {
      const Vec2 q = Vec2{x + 0.5, y + 0.5} - mid;
      const double along = std::sqrt(std::max(0.0, Dot(q, q) - d * d)) / (len / 2);
      const float v = static_cast<float>(strength * std::exp(-d * d / (2 * s * s)) *
                                         std::max(0.0, 1 - along * along));
      sheen.at(x, y) = std::max(sheen.at(x, y), v);
    });
  }

  // Hairs: dark or light brown, lying roughly along the limb, some dense, some none.
  Plane hairCover(w, h, 0.0f);
  const Rgb hairTone = rng.Chance(0.7) ? Rgb{0.03, 0.022, 0.016} : Rgb{0.2, 0.13, 0.07};
  const double hairPerCm2 = pr.hair ? 20 * std::pow(rng.Uniform(), 2) : 0;
  const int hairs = static_cast<int>(hairPerCm2 * frameCm2);
  for (int i = 0; i < hairs; ++i) {
    const Vec2 start = {rng.Uniform(0, w), rng.Uniform(0, h)};
    const double widthPx = rng.Uniform(0.04, 0.1) / mm;
    const double opacity = rng.Uniform(0.6, 0.95);
    const std::vector<Vec2> line = Arc(start, scene.axisAngle + 0.4 * rng.Normal(),
                                       rng.Uniform(3, 15) / mm, rng.Uniform(-0.8, 0.8));
    ForNear(line, widthPx / 2 + 1, w, h, [&](int x, int y, double d) {
      float& at = hairCover.at(x, y);
      at = std::max(at, static_cast<float>(Coverage(d, widthPx) * opacity));
    });
  }

  // Light on every pixel, then the exposure that puts the brightest skin at 50-85 %.
  const SkinTable skinTable(pr.skin, pr.camera);
  out.params = pr;
  out.clean.assign(n * 3, 0.0f);
  out.nearVein.assign(n, 0);
  double brightest = 1e-6;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const std::size_t k = static_cast<std::size_t>(y) * w + x;
      const Vec2 p = {x + 0.5, y + 0.5};
      const double t = Dot(p - frameCentre, falloffDir) / extent + 0.5;
      const double across = std::pow(pr.falloff, 0.5 - t);
      Rgb value{};
      if (owner[k] < 0) {
        label[k] = kBackground;
        scoreMask[k] = kScoreBackground;
        for (std::size_t c = 0; c < 3; ++c) value[c] = across * tint[c] * background[c];
      } else {
        const Vec2 o = scene.limbs[static_cast<std::size_t>(owner[k])].Offset(p);
        std::array<double, 3> normal = {o.x - slopeX.at(x, y), o.y - slopeY.at(x, y),
                                        std::sqrt(std::max(0.0, 1 - Dot(o, o)))};
        const double len =
            std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
        for (double& c : normal) c /= len;
        const double lambert = normal[0] * light[0] + normal[1] * light[1] + normal[2] * light[2];
        const double shade =
            pr.limbShading ? ambient + (1 - ambient) * std::max(0.0, lambert) : 1.0;
        const double nh =
            pr.limbShading ? normal[0] * half[0] + normal[1] * half[1] + normal[2] * half[2] : 1.0;
        const double shine = specular * std::pow(std::max(0.0, nh), shininess) + 0.01 * shade +
                             sheen.at(x, y) * std::max(0.0, lambert);
        const Rgb skin = skinTable(melanin.v[k], blood.v[k]);
        const double texture = (1 + fineGain * fine.v[k]) * occlusion.v[k];
        const double hair = hairCover.v[k];
        for (std::size_t c = 0; c < 3; ++c) {
          const double onSkin = shade * skin[c] * texture * kept[c].v[k] * ink[c].v[k] + shine;
          value[c] = across * tint[c] * ((1 - hair) * onSkin + hair * shade * hairTone[c]);
        }
        brightest = std::max(brightest, value[0]);
        if (label[k] == kSkin && nearest.v[k] <= nearPx) out.nearVein[k] = 1;
      }
      for (std::size_t c = 0; c < 3; ++c) out.clean[3 * k + c] = static_cast<float>(value[c]);
    }
  }
  const double exposure = rng.Uniform(0.5, 0.85) / brightest;
  for (float& v : out.clean) v = static_cast<float>(v * exposure);

  // The sensor, the camera's colour matrix, its sRGB encoding and its JPEG or HEIC.
  const SrgbEncoder encode;
  const std::array<double, 9>& m = pr.colourMatrix;
  TBitmap bmp(w, h, TPixelFormat::pf24bit);
  for (int y = 0; y < h; ++y) {
    std::uint8_t* row = bmp.MutableScanLine(y);
    for (int x = 0; x < w; ++x) {
      std::array<double, 3> raw{};
      for (std::size_t c = 0; c < 3; ++c) {
        double v = out.clean[3 * (static_cast<std::size_t>(y) * w + x) + c];
        if (pr.fullWell > 0) {
          const double electrons = std::max(0.0, v) * pr.fullWell;
          v += (std::sqrt(electrons) * rng.Normal() + pr.readNoise * rng.Normal()) / pr.fullWell;
        }
        raw[c] = v;
      }
      for (std::size_t c = 0; c < 3; ++c) {
        const double v = m[3 * c] * raw[0] + m[3 * c + 1] * raw[1] + m[3 * c + 2] * raw[2];
        // Rows hold blue, green, red.
        row[3 * x + 2 - c] = encode(v);
      }
    }
  }
  if (pr.jpegQuality > 0) {
    out.file = pr.heic ? EncodeHeic(bmp, pr.jpegQuality) : EncodeJpeg(bmp, pr.jpegQuality);
    out.photo = LoadPhotoFromMemory(out.file).bitmap;
  } else {
    out.photo = bmp;
  }
  for (std::size_t k = 0; k < n; ++k) {
    if (label[k] != kSkin) out.blotch[k] = 0;
  }
  out.label = std::move(label);
  out.scoreMask = std::move(scoreMask);
  for (const auto& placed : veins) out.diametersMm.push_back(2 * placed.vein.radius * mm);
  return out;
}

}  // namespace venule::phantom
