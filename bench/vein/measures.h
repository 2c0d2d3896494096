// How well a method's values show the veins of a phantom: ROC AUC of vein core against skin
// (over the whole photo, and against the skin near the veins only) and the contrast-to-noise
// ratio. Values follow the detection's polarity: a vein lower than skin is a success.
#pragma once

#include <cstdint>
#include <vector>

#include "phantom.h"

namespace venule::phantom {

struct Scores {
  // P(skin value > vein value) + P(equal) / 2 over every vein-core and skin pixel: one
  // threshold for the whole photo, so shading counts.
  double aucWhole = 0.5;
  // The same against skin within kNearMm of a vein: local visibility.
  double aucNear = 0.5;
  // Vein core against the background along the limb's edge, and against round blotches of
  // deep blood on the skin: what a vein must not be confused with (NaN where there is none).
  double aucEdge = 0.5;
  double aucBlotch = 0.5;
  // (mean skin - mean vein) / standard deviation of skin, over the whole photo; negative
  // when veins come out higher than skin.
  double cnr = 0;
};

Scores Score(const std::vector<std::uint16_t>& values, const Phantom& phantom);

// AUC of two histograms of integer values (index = value): the chance that a draw from
// `high` exceeds a draw from `low`, ties counting half; 0.5 when either is empty.
double Auc(const std::vector<double>& low, const std::vector<double>& high);

}  // namespace venule::phantom
