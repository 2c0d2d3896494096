// Optical densities of 8-bit sRGB levels: what the emphasis methods that read blood and
// melanin build on. Internal to the imaging library.
#pragma once

#include <array>

namespace venule::emphasis {

// The sRGB transfer curve undone: cameras store sRGB, densities need linear light.
double SrgbDecode(double v);

// -ln(linear value) of each level 0 .. 255. A 0 in the photo is read as half a step, so the
// density stays finite: black pixels, which carry no colour, get the same density in every
// channel.
const std::array<double, 256>& DensityOfLevel();

}  // namespace venule::emphasis
