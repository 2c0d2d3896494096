// Emphasis methods: ways of giving every pixel of a photo a value on the colour spread's
// scale (0 to 510) in which a vein is lower than the skin around it. Whatever the method,
// the detection then treats the value exactly as it treats the spread: the lower cut-off is
// subtracted, the amplification applied with the same rounding and clamp, and levels at or
// below the colouring cut-off are coloured. The spread is the detection of the window's
// fields; the others read what a vein is (blood under scattering skin, a long soft dark line
// of known width) rather than only how colourful a pixel is.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "venule/bitmap.h"
#include "venule/detection.h"
#include "venule/errors.h"
#include "venule/workspace.h"

namespace venule {

enum class EmphasisMethod {
  // |R - G| + |G - B| + |B - R|: the window's detection, bit for bit.
  kSpread,
  // Haemoglobin under the skin from the pixel's optical densities, with the shading removed:
  // the same for a pixel lit twice as brightly.
  kHemoglobin,
  // Long dark lines of a vein's width in the haemoglobin values: round blotches and slow
  // changes across the limb stay at the skin's level.
  kLines,
};

struct EmphasisMethodInfo {
  EmphasisMethod method;
  const char* name;     // as typed, e.g. on the command line
  const char* summary;  // one line for a help text
  bool needsColor;      // refuses a greyscale photo (ENeedsColor)
};

// Every method, the spread first.
std::span<const EmphasisMethodInfo> EmphasisMethods();
const EmphasisMethodInfo& InfoOf(EmphasisMethod method);
std::optional<EmphasisMethod> EmphasisMethodNamed(std::string_view name);

// A method that reads colour was given a picture without any: a bitmap of 8-bit palette
// indices whose palette holds only greys (a greyscale JPEG).
class ENeedsColor : public Exception {
 public:
  using Exception::Exception;
};

namespace messages {
// "the hemoglobin method needs a colour photo; this one is greyscale"
std::string NeedsColor(EmphasisMethod method);
}  // namespace messages

// Throws ENeedsColor when the method needs colour and the bitmap has none.
void CheckColorFor(const TBitmap& bmp, EmphasisMethod method);

inline constexpr int kMaxEmphasisValue = 510;

// Every pixel's value, row by row (width x height entries, 0 .. kMaxEmphasisValue).
std::vector<std::uint16_t> EmphasisValues(const TBitmap& bmp, EmphasisMethod method,
                                          int threads = kDetectionThreadsBySize);

// How many pixels have each value: over the whole bitmap, or over the pixels of `area` only
// (clipped to the bitmap; of a damaged photo, the part decoded whole). The values are the
// method's on the whole bitmap either way.
using EmphasisHistogram = std::array<std::uint64_t, kMaxEmphasisValue + 1>;
EmphasisHistogram EmphasisHistogramOf(const TBitmap& bmp, EmphasisMethod method,
                                      int threads = kDetectionThreadsBySize);
EmphasisHistogram EmphasisHistogramOf(const TBitmap& bmp, EmphasisMethod method,
                                      const PixelRect& area, int threads = kDetectionThreadsBySize);

// The detection with the given method: Detect(bmp, p, threads) for the spread; for the others
// the same levels and colouring from the method's values. Throws ENeedsColor as above, and
// EOutOfResources as Detect does, leaving bmp unchanged.
void Detect(TBitmap& bmp, const DetectionParams& p, EmphasisMethod method,
            int threads = kDetectionThreadsBySize);

// The colouring over the photo itself: the pixels the detection with the method would colour
// (p.coloring set and their level at or below p.cutoff) take the colouring colour, as the
// detection writes it (a palette bitmap its nearest entry); every other pixel stays as it
// is, a 32-bit pixel's fourth byte included. Throws as Detect does, leaving bmp unchanged.
void PaintColoring(TBitmap& bmp, const DetectionParams& p, EmphasisMethod method,
                   int threads = kDetectionThreadsBySize);

// What a detection command shows beyond the six fields and the colouring switch.
struct DetectionChoices {
  EmphasisMethod method = EmphasisMethod::kSpread;
  // The colouring painted over the original instead of the grey levels; it paints whether
  // or not the switch is on, since unpainted it would show the original alone.
  bool onPhoto = false;
};

// The whole detection command with those choices; with the spread and not on the photo it
// is RunDetection(ws, texts, coloring). A method that needs colour is checked first, so a
// greyscale original leaves both images as they were (ENeedsColor); after that, as the
// command always does: restore the working image, convert the texts, detect.
void RunDetection(Workspace& ws, const DetectionTexts& texts, bool coloring,
                  const DetectionChoices& choices);

}  // namespace venule
