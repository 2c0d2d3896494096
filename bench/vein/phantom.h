// Phantom photos with known veins: a limb in front of a background, drawn from the skin
// optics of skin_optics.h, photographed (shading, tinted light, highlight, sensor noise)
// and stored as a JPEG; each with the mask that says which pixels are vein and which skin.
//
// Scope: what makes veins hard to see in an ordinary colour photo, one knob each: skin tone
// (melanin), vein depth and width, the light falloff of rounded limbs and across the frame,
// one forearm, two side by side or fingers with background in the gaps, skin texture at
// the scale of veins (freckles, redness and round blotches of deep blood that are not
// veins), hair, tendons and knuckles (raised ridges lit on one side, shaded on the other),
// creases, ink lines (marker, tattoo), a specular highlight and streaks of sheen, cameras
// with their own filters, white balance off by a few hundred kelvin and a colour matrix,
// sensor noise, JPEG or HEIC compression and a background. Everything follows from the
// parameters and the seed: the same parameters give the same photo, bit for bit.
// Non-goals: perspective, lens blur, demosaicing, cast shadows of one limb on another.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "skin_optics.h"
#include "venule/bitmap.h"

namespace venule::phantom {

// What each pixel of the mask is.
enum Label : std::uint8_t {
  kBackground = 0,  // outside the limb
  kSkin = 1,        // skin farther from every vein than the margin
  kMargin = 2,      // the edge of a vein and the nearest part of its blurred shadow: not scored
  kVeinCore = 3,    // within half the vein's radius of its centre line
};

struct Params {
  std::uint64_t seed = 1;
  int width = 640;
  int height = 480;
  double mmPerPixel = 0.25;
  Skin skin;
  double veinDepthMm = 1.0;  // skin surface to the top of every vein
  double minVeinMm = 1.0;    // vein diameters are drawn from [minVeinMm, maxVeinMm]
  double maxVeinMm = 4.0;
  // Brightness at one edge of the frame over the opposite edge (1: even), along a
  // direction drawn from the seed.
  double falloff = 1.0;
  bool limbShading = true;  // the rounded limb darkens towards its edges
  bool texture = true;      // freckles, redness, deep-blood blotches and fine texture
  bool highlight = true;    // a specular highlight along the limb (strength from the seed)
  // The scene: 0 one forearm, 1 two side by side, 2 fingers; -1 drawn from the seed.
  int scene = -1;
  bool hair = true;     // thin dark hairs on the skin
  bool ridges = true;   // tendons and knuckles under the skin
  bool creases = true;  // folds of the skin
  bool ink = true;      // marker or tattoo lines, drawn from the seed (not on every photo)
  bool streaks = true;  // thin streaks of sheen along the limb
  // The white balance's largest error, as the change of red (and the opposite change of
  // blue) relative to green: 0.06 is about 400 K near daylight.
  double tint = 0.06;
  Camera camera;  // the sensor's filters
  // The camera's colour matrix, row by row, applied to its linear red, green and blue.
  std::array<double, 9> colourMatrix{1, 0, 0, 0, 1, 0, 0, 0, 1};
  const char* cameraName = "reference";
  bool heic = false;  // HEIC instead of JPEG at the same quality
  // Sensor: electrons at full scale (shot noise) and read noise; 0 full-well: no noise.
  double fullWell = 8000;
  double readNoise = 3;
  int jpegQuality = 85;  // 0: no JPEG, the 8-bit picture as it is
};

struct Phantom {
  Params params;
  TBitmap photo;                    // 24-bit, as decoded from the JPEG
  std::vector<std::uint8_t> label;  // Label per pixel, row by row
  // Skin pixels within kNearMm of a vein's wall.
  std::vector<std::uint8_t> nearVein;
  // Background pixels within kEdgeMm of the limb: where its edge could pass for a vein.
  std::vector<std::uint8_t> limbEdge;
  // Skin pixels on a round blotch of deep blood: a vein's colour without its shape.
  std::vector<std::uint8_t> blotch;
  // The linear camera values before noise, red, green, blue per pixel (0..1, not clipped).
  std::vector<float> clean;
  // The shared scoring labels of an exported phantom (ScoreLabel per pixel), and the photo's
  // file as written (JPEG or HEIC; empty when params.jpegQuality is 0).
  std::vector<std::uint8_t> scoreMask;
  std::vector<std::uint8_t> file;
  std::vector<double> diametersMm;  // of every vein and branch drawn
};

// The labels every benchmark of the phantom folders scores with, by the distance r to the
// centre line of a vein of diameter D: core within D / 4, unscored up to D, near up to
// D + kNearMm, far skin beyond; off the limb background whatever the distance.
enum ScoreLabel : std::uint8_t {
  kScoreBackground = 0,
  kScoreFar = 1,
  kScoreNear = 2,
  kScoreCore = 3,
  kScoreNone = 255,
};

// How far from a vein skin counts as near it.
inline constexpr double kNearMm = 6.0;
inline constexpr double kEdgeMm = 3.0;

Phantom Render(const Params& params);

// The cameras family A draws from: filters, colour matrix and name; 0 is the reference.
inline constexpr int kCameras = 4;
void UseCamera(Params& params, int index);

}  // namespace venule::phantom
