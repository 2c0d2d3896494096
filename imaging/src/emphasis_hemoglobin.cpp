// The haemoglobin method: optical-density unmixing with the shading removed.
//
// Tsumura et al. (ACM TOG 22(3), 2003, section 3) model a skin pixel's densities
// -ln(linear value) as the sum of a shading term, the same in every channel, and
// melanin and haemoglobin terms along two fixed colour vectors (their eq. 2). Any weight
// vector w with w . (1, 1, 1) = 0 ignores the shading, and with w . melanin = 0 it ignores
// the skin's tone too; what is left grows with the blood under the skin. A vein is deep
// blood: it takes red and barely green or blue, so it raises w . densities for the weights
// below, and the value, offset - scale * (w . densities), falls over it as the spread does.
//
// Polarity: more haemoglobin (a vein) gives a lower value. Exposure and the light's
// falloff multiply every channel alike, add the same density to each and leave the value
// unchanged (up to the 8-bit rounding of the photo). Values are those of the sRGB transfer
// curve undone: cameras store sRGB.
#include <algorithm>
#include <cmath>

#include "emphasis_methods.h"

namespace venule::emphasis {

namespace {

// Fixed point: the tables hold 256ths of a value, so a pixel costs three reads and adds.
constexpr int kFractionBits = 8;

double SrgbDecode(double v) {
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

class Hemoglobin final : public Field {
 public:
  Hemoglobin(const TBitmap& bmp, const HemoglobinSettings& s) : source_(bmp), width_(bmp.Width()) {
    // A 0 in the photo is read as half a step, so the density stays finite: black pixels,
    // which carry no colour, then get the same density in every channel.
    const double floor = SrgbDecode(0.5 / 255);
    for (int v = 0; v < 256; ++v) {
      const double density = -std::log(std::max(floor, SrgbDecode(v / 255.0)));
      for (std::size_t c = 0; c < 3; ++c) {
        tables_[c][static_cast<std::size_t>(v)] = static_cast<std::int32_t>(
            std::lround(s.scale * s.weights[c] * density * (1 << kFractionBits)));
      }
    }
    offset_ = static_cast<std::int32_t>(std::lround(s.offset * (1 << kFractionBits))) +
              (1 << (kFractionBits - 1));
  }

  void Row(const std::uint8_t* src, int, std::uint16_t* out) const override {
    source_.ForRow(src, width_, [&](int x, int r, int g, int b) {
      const std::int32_t v =
          (offset_ - tables_[0][static_cast<std::size_t>(r)] -
           tables_[1][static_cast<std::size_t>(g)] - tables_[2][static_cast<std::size_t>(b)]) >>
          kFractionBits;
      out[x] = static_cast<std::uint16_t>(std::clamp(v, 0, kMaxEmphasisValue));
    });
  }

 private:
  PixelSource source_;
  int width_;
  std::array<std::array<std::int32_t, 256>, 3> tables_{};
  std::int32_t offset_ = 0;
};

}  // namespace

HemoglobinSettings DefaultHemoglobin() {
  HemoglobinSettings s;
  // The weights that sum to 0 and are blind to melanin, scaled so that a vein 2 mm wide and
  // 1 mm deep under light skin reads 1. Melanin's and that vein's densities per camera band
  // come from the skin optics of the benchmark's phantoms (bench/vein/skin_optics.h: melanin
  // 1 : 1.52 : 2.44 in red, green, blue; the vein 0.236, 0.043, 0.013). Their direction in
  // the plane of zero sum lies 160 degrees from (1, -1, 0) towards (1, 1, -2); sweeping that
  // angle over the benchmark's phantoms (--sweep hemoglobin-angle) put the best near-vein AUC
  // at 160 degrees too, and the whole-photo AUC within 0.002 of its best at 165.
  s.weights = {5.67, -8.81, 3.13};
  // Light skin reads about -1.2, dark skin about -0.9 (melanin is removed only to first
  // order): with these the skin lies near 300 on the 0 .. 510 scale, a vein 1 mm deep about
  // 150 below it, and a grey background, which reads 0, at 135.
  s.offset = 135;
  s.scale = 150;
  return s;
}

std::unique_ptr<Field> HemoglobinField(const TBitmap& bmp, const HemoglobinSettings& s) {
  return std::make_unique<Hemoglobin>(bmp, s);
}

}  // namespace venule::emphasis
