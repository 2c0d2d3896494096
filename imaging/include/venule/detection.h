// Vein detection: every pixel becomes a grey emphasis value from the spread of its red,
// green and blue; with colouring on, pixels at or below the cut-off take the colouring colour.
#pragma once

#include <cstdint>
#include <string>

#include "venule/bitmap.h"
#include "venule/workspace.h"

namespace venule {

struct DetectionParams {
  std::int32_t rc = 255;     // Edit1
  std::int32_t gc = 0;       // Edit2
  std::int32_t bc = 0;       // Edit3
  std::int32_t cutoff = 80;  // Edit6
  std::int32_t a = 1000;     // Edit4, amplification in thousandths
  std::int32_t c = 0;        // Edit5, lower cut-off
  bool coloring = false;
};

// The six field texts as typed.
struct DetectionTexts {
  std::string edit1 = "255";
  std::string edit2 = "0";
  std::string edit3 = "0";
  std::string edit4 = "1000";
  std::string edit5 = "0";
  std::string edit6 = "80";
};

// Converts the texts in the order Edit1, Edit2, Edit3, Edit6, Edit4, Edit5; the first bad
// one throws EConvertError quoting its text.
DetectionParams ParseDetectionTexts(const DetectionTexts& texts, bool coloring);

// The emphasis level (0..255) of one pixel, and the colouring colour rc + 256 gc + 65536 bc
// with 32-bit wrap-around.
int EmphasisLevel(int r, int g, int b, std::int32_t a, std::int32_t c);
TColor ColoringColor(const DetectionParams& p);

// Rewrites every pixel of bmp. When bmp shares its storage, the result is computed straight
// into a new private buffer (throws EOutOfResources, bmp unchanged, when it cannot be had).
void Detect(TBitmap& bmp, const DetectionParams& p);

// The whole detection command: restore the working image, convert the texts, detect.
void RunDetection(Workspace& ws, const DetectionTexts& texts, bool coloring);

}  // namespace venule
