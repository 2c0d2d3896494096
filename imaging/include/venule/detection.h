// Vein detection: every pixel becomes a grey emphasis value from the spread of its red,
// green and blue; with colouring on, pixels at or below the cut-off take the colouring colour.
#pragma once

#include <cstdint>
#include <string>

#include "venule/bitmap.h"
#include "venule/workspace.h"

namespace venule {

struct DetectionParams {
  std::int32_t rc = 255;
  std::int32_t gc = 0;
  std::int32_t bc = 0;
  std::int32_t cutoff = 80;
  std::int32_t a = 1000;  // amplification in thousandths
  std::int32_t c = 0;     // lower cut-off
  bool coloring = false;
};

// The six parameters as typed, before conversion.
struct DetectionTexts {
  std::string rc = "255";
  std::string gc = "0";
  std::string bc = "0";
  std::string a = "1000";  // amplification in thousandths
  std::string c = "0";     // lower cut-off
  std::string cutoff = "80";
};

// Converts the texts in the order rc, gc, bc, cutoff, a, c; the first bad one throws
// EConvertError quoting its text.
DetectionParams ParseDetectionTexts(const DetectionTexts& texts, bool coloring);

// The emphasis level (0..255) of one pixel, and the colouring colour rc + 256 gc + 65536 bc
// with 32-bit wrap-around.
int EmphasisLevel(int r, int g, int b, std::int32_t a, std::int32_t c);
// The same level for any value on the spread's scale: (value - c) * a / 2000 with the
// detection's wrap-around, rounding and clamp.
int EmphasisLevelOf(std::int32_t value, std::int32_t a, std::int32_t c);
TColor ColoringColor(const DetectionParams& p);

// How many threads a detection may use: kDetectionThreadsBySize lets it use as many as pay
// for themselves on an image of its size on this processor.
inline constexpr int kDetectionThreadsBySize = 0;

// Rewrites every pixel of bmp. When bmp shares its storage, the result is computed straight
// into a new private buffer (throws EOutOfResources, bmp unchanged, when it cannot be had).
void Detect(TBitmap& bmp, const DetectionParams& p, int threads = kDetectionThreadsBySize);

// The whole detection command: restore the working image, convert the texts, detect.
void RunDetection(Workspace& ws, const DetectionTexts& texts, bool coloring);

}  // namespace venule
