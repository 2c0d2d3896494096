// The emphasis methods' per-pixel values and the settings each is built with. Internal to
// the imaging library; the vein-visibility benchmark reaches it to try other settings.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "venule/bitmap.h"
#include "venule/emphasis.h"

namespace venule::emphasis {

// The red, green and blue of the pixels of a stored row, whatever the bitmap's format.
class PixelSource {
 public:
  explicit PixelSource(const TBitmap& bmp);
  template <class F>
  void ForRow(const std::uint8_t* row, int w, F&& f) const {
    switch (bytesPerPixel_) {
      case 1:
        for (int x = 0; x < w; ++x) {
          const auto& c = palette_[row[x]];
          f(x, c[0], c[1], c[2]);
        }
        break;
      case 4:
        for (int x = 0; x < w; ++x, row += 4) f(x, row[2], row[1], row[0]);
        break;
      default:
        for (int x = 0; x < w; ++x, row += 3) f(x, row[2], row[1], row[0]);
        break;
    }
  }

 private:
  int bytesPerPixel_;
  // Red, green, blue per palette index (black past the palette's end, as a pixel read).
  std::array<std::array<std::uint8_t, 3>, 256> palette_{};
};

// A method's values for one bitmap, ready to be read row by row from any thread.
class Field {
 public:
  virtual ~Field() = default;
  // The values of row y, whose stored bytes are src, into out (the bitmap's width).
  virtual void Row(const std::uint8_t* src, int y, std::uint16_t* out) const = 0;
};

// Haemoglobin by optical-density unmixing (N. Tsumura et al., "Image-based skin color and
// texture analysis/synthesis by extracting hemoglobin and melanin information in the skin",
// ACM TOG 22(3), SIGGRAPH 2003): a pixel's densities -ln(linear value) per channel are a sum
// of the shading (the same in all three), the melanin and the haemoglobin components. A
// weight vector that sums to 0 and is blind to melanin reads the haemoglobin alone.
struct HemoglobinSettings {
  // Weights of the red, green and blue densities. They sum to 0: the shading drops out, so
  // exposure and the falloff of the light do not change the value.
  std::array<double, 3> weights{};
  // value = offset - scale * (weights . densities): more haemoglobin under the skin gives a
  // lower value, as a vein lowers the spread.
  double offset = 0;
  double scale = 0;
  // Off the skin the value is the median of the skin's values; with no skin, noSkinLevel.
  // The skin is found on a grid of about gridPixels block means.
  double gridPixels = 0;
  double noSkinLevel = 0;
};
HemoglobinSettings DefaultHemoglobin();
std::unique_ptr<Field> HemoglobinField(const TBitmap& bmp, const HemoglobinSettings& s);

// Lines of a vein's width in the haemoglobin density (emphasis_lines.cpp says how each
// setting is used).
struct LinesSettings {
  HemoglobinSettings density;  // the weights; offset and scale are not used
  // Analysis grid: the photo averaged over square blocks so that it has at most this many
  // pixels.
  double analysisPixels = 0;
  // Scales of the line measure, standard deviations in analysis pixels, smallest first.
  std::array<double, 6> sigmas{};
  int scaleCount = 0;
  // The surrounding skin: a Gaussian of this many times the scale.
  double surround = 0;
  // The contrast is averaged over 2 alongSamples + 1 points alongSpacing sigma apart along
  // the line.
  int alongSamples = 0;
  double alongSpacing = 0;
  // Frangi's blob sensitivity beta: how fast the measure falls as a ridge gets rounder.
  double beta = 0;
  // Edge gate: the sides are `side` sigma away across the line; a ratio of the lesser
  // side's contrast to the greater of edgeGate or more passes whole.
  double side = 0;
  double edgeGate = 0;
  // Weight of the plain contrast at the middle scale added to the line strength, and how far
  // below 0 that contrast may go (density units).
  double contrastWeight = 0;
  double contrastFloor = 0;
  // value = skinLevel - gain * strength (density units).
  double skinLevel = 0;
  double gain = 0;
};
LinesSettings DefaultLines();
std::unique_ptr<Field> LinesField(const TBitmap& bmp, const LinesSettings& s);

// |R - G| + |G - B| + |B - R|.
std::unique_ptr<Field> SpreadField(const TBitmap& bmp);

// The field of a method with its shipped settings.
std::unique_ptr<Field> FieldOf(const TBitmap& bmp, EmphasisMethod method);

// Every pixel's value through a field, rows in bands on `threads` threads.
std::vector<std::uint16_t> ValuesOf(const TBitmap& bmp, const Field& field, int threads);

// How many pixels of `area` (clipped to the bitmap) have each value through the field.
EmphasisHistogram HistogramOf(const TBitmap& bmp, const Field& field, const PixelRect& area,
                              int threads);

// The detection's levels and colouring written over bmp from the field's values, which were
// built from bmp as it is (each row is read before it is written). Throws EOutOfResources as
// Detect does, leaving bmp unchanged.
void DetectFrom(TBitmap& bmp, const Field& field, const DetectionParams& p, int threads);

// The same two from values already read (ValuesOf).
EmphasisHistogram HistogramOf(const std::vector<std::uint16_t>& values, int w,
                              const PixelRect& area, int h, int threads);
void DetectFrom(TBitmap& bmp, const std::vector<std::uint16_t>& values, const DetectionParams& p,
                int threads);

}  // namespace venule::emphasis
