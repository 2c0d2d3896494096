// Skin told from background: which parts of a photo are the limb, so that the methods that
// read what a vein is give the skin's level elsewhere and no strip of background between
// two edges of skin (a gap between fingers) or edge of the limb reads as a vein. Internal to
// the imaging library.
//
// Skin is told by colour in optical density (-ln of the linear red, green and blue, which
// the shading shifts equally in all three): blood and melanin absorb blue most, green less
// and red least, so skin's blue density exceeds its red one (its "tilt") and its green
// density lies between the two. A white, grey or black background has no tilt; blue, green
// and purple walls have the wrong order; a red one has green as dense as blue. The grid's
// cells so classified are cleaned: lone cells and strips one cell wide are dropped (an
// opening), small holes inside the skin (a freckle, a highlight, a hair) filled, and the
// background connected to the picture's edge, the gaps between fingers with it, never.
#pragma once

#include <algorithm>
#include <cstdint>

#include "analysis_grid.h"
#include "emphasis_methods.h"

namespace venule::emphasis {

struct SkinSettings {
  // Tilt (blue density minus red density) of a skin colour, at least and at most.
  double minTilt = 0.12;
  double maxTilt = 3.5;
  // Where green's density lies between red's (0) and blue's (1): skin about 0.35 (dark
  // skin, melanin's own direction) to 0.95.
  double minGreen = 0.25;
  double maxGreen = 1.02;
  // Darker red than this carries too little light to tell a colour (8-bit level).
  int minRed = 25;
  // Holes inside the skin up to this share of the grid are filled.
  double holeShare = 0.002;
  // Cells darker than the skin's median density by less than veinDarkness, within
  // veinReach cells of skin, are skin: a vein whose colour the test above refuses.
  double veinDarkness = 0.6;
  int veinReach = 4;
  // Less skin than this share of the grid is taken for none: a wall's skin-coloured specks.
  double minSkinShare = 0.005;
  // A pixel of the photo with a tilt below `pixelTiltNone` is no skin whatever its block
  // says, from `pixelTiltFull` on it is wholly skin: the rim of background inside the
  // limb's edge blocks stays background.
  double pixelTiltNone = 0.02;
  double pixelTiltFull = 0.06;
};

class SkinMask {
 public:
  SkinMask() = default;
  // cells: 1 for skin, 0 for background, on a grid of blocks `block` pixels a side, of a
  // photo `width` pixels wide.
  SkinMask(Plane cells, int block, int width, const SkinSettings& s);

  // No skin anywhere in the photo (or an empty photo).
  bool None() const { return skinCells_ == 0; }
  // Every cell skin.
  bool All() const { return !cells_.v.empty() && skinCells_ == cells_.v.size(); }
  const Plane& Cells() const { return cells_; }
  // The cells the weights of Row are made from: Cells less their outermost ring.
  const Plane& Inner() const { return inner_; }
  int Block() const { return block_; }
  bool IsSkin(int gx, int gy) const { return cells_.at(gx, gy) > 0.5f; }

  // How much each pixel of photo row y (its stored bytes src, read through `source`) is
  // skin, 0 .. 1: the skin's cells less their outermost ring, between block centres, times
  // the pixel's own colour's skinness. Exactly 1 inside skin of a skin colour, exactly 0
  // off it. The ring is dropped because the limb's very edge (its shadowed rim, a blend of
  // skin and background) reads as dense as blood in every method.
  void Row(const PixelSource& source, const std::uint8_t* src, int y, int width, float* out) const;
  // The two parts of Row, for a method that reads each pixel once: the cells' share of
  // each pixel of row y, and a pixel's own skinness from its red and blue levels.
  void CellRow(int y, int width, float* out) const;
  float Skinness(int r, int b) const {
    const float tilt =
        density_[static_cast<std::size_t>(b)] - density_[static_cast<std::size_t>(r)];
    // min and max rather than clamp: no branch, which in a method's loop over the pixels
    // costs a third of its time.
    return std::min(std::max((tilt - tiltNone_) * tiltScale_, 0.0f), 1.0f);
  }

 private:
  Plane cells_;
  Plane inner_;
  WidePlane wide_;  // inner_ at the photo's width
  int block_ = 1;
  std::size_t skinCells_ = 0;
  // DensityOfLevel in float, read for red and blue alike in the methods' pixel loops.
  std::array<float, 256> density_{};
  float tiltNone_ = 0;
  float tiltScale_ = 1;
};

// Whether one colour (8-bit red, green, blue) is a skin colour before any cleaning.
bool IsSkinColor(int r, int g, int b, const SkinSettings& s = {});

// The skin of a photo from its grid (GridOf), or from a grid of about `gridPixels` of its own.
SkinMask FindSkin(const Grid& grid, const SkinSettings& s = {});
SkinMask FindSkin(const TBitmap& photo, double gridPixels = 320 * 240, const SkinSettings& s = {});

}  // namespace venule::emphasis
