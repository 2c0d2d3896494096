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
//
// Off the skin (skin_mask.h) the value is the skin's own: the median value of the photo's
// skin, or `noSkinLevel` where the photo shows none, so a white or grey background, which
// has no haemoglobin to read, never looks like a vein.
#include <algorithm>
#include <cmath>
#include <vector>

#include "emphasis_methods.h"
#include "optical_density.h"
#include "skin_mask.h"

namespace venule::emphasis {

namespace {

// Fixed point: the tables hold 256ths of a value, so a pixel costs three reads and adds.
constexpr int kFractionBits = 8;

class Hemoglobin final : public Field {
 public:
  Hemoglobin(const TBitmap& bmp, const HemoglobinSettings& s) : source_(bmp), width_(bmp.Width()) {
    const std::array<double, 256>& density = DensityOfLevel();
    for (std::size_t v = 0; v < 256; ++v) {
      for (std::size_t c = 0; c < 3; ++c) {
        tables_[c][v] = static_cast<std::int32_t>(
            std::lround(s.scale * s.weights[c] * density[v] * (1 << kFractionBits)));
      }
    }
    offset_ = static_cast<std::int32_t>(std::lround(s.offset * (1 << kFractionBits))) +
              (1 << (kFractionBits - 1));
    if (bmp.Empty()) return;
    const Grid grid = GridOf(bmp, s.gridPixels);
    skin_ = FindSkin(grid);
    skinLevel_ = SkinLevel(grid, s);
  }

  void Row(const std::uint8_t* src, int y, std::uint16_t* out) const override {
    if (skin_.All()) {
      source_.ForRow(src, width_, [&](int x, int r, int g, int b) { out[x] = ValueOf(r, g, b); });
      return;
    }
    thread_local std::vector<float> cells;
    cells.resize(static_cast<std::size_t>(width_));
    skin_.CellRow(y, width_, cells.data());
    source_.ForRow(src, width_, [&](int x, int r, int g, int b) {
      const float cell = cells[static_cast<std::size_t>(x)];
      if (cell == 0) {
        out[x] = static_cast<std::uint16_t>(skinLevel_);
        return;
      }
      // In 256ths, so that skin (weight 1) keeps its value exactly.
      const int w = static_cast<int>(cell * skin_.Skinness(r, b) * 256 + 0.5f);
      out[x] = static_cast<std::uint16_t>(skinLevel_ +
                                          (((ValueOf(r, g, b) - skinLevel_) * w + 128) >> 8));
    });
  }

 private:
  std::uint16_t ValueOf(int r, int g, int b) const {
    const std::int32_t v =
        (offset_ - tables_[0][static_cast<std::size_t>(r)] -
         tables_[1][static_cast<std::size_t>(g)] - tables_[2][static_cast<std::size_t>(b)]) >>
        kFractionBits;
    return static_cast<std::uint16_t>(std::clamp(v, 0, kMaxEmphasisValue));
  }

  // The median value of the skin's blocks.
  int SkinLevel(const Grid& grid, const HemoglobinSettings& s) const {
    if (skin_.None()) return static_cast<int>(std::lround(s.noSkinLevel));
    std::vector<std::uint16_t> values;
    for (int y = 0; y < grid.means.Height(); ++y) {
      const std::uint8_t* row = grid.means.ScanLine(y);
      for (int x = 0; x < grid.means.Width(); ++x, row += 4) {
        if (skin_.IsSkin(x, y)) values.push_back(ValueOf(row[2], row[1], row[0]));
      }
    }
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
  }

  PixelSource source_;
  int width_;
  std::array<std::array<std::int32_t, 256>, 3> tables_{};
  std::int32_t offset_ = 0;
  SkinMask skin_;
  int skinLevel_ = 0;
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
  // The grid the skin is found on, as the line method's; where there is no skin, the level
  // skin has near the middle of the tones.
  s.gridPixels = 320 * 240;
  s.noSkinLevel = 300;
  return s;
}

std::unique_ptr<Field> HemoglobinField(const TBitmap& bmp, const HemoglobinSettings& s) {
  return std::make_unique<Hemoglobin>(bmp, s);
}

}  // namespace venule::emphasis
