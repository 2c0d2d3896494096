// Reduced copies of a bitmap for showing it smaller than one pixel per screen pixel.
#pragma once

#include "venule/bitmap.h"

namespace venule {

// The largest block shift AreaAverage takes: blocks of 256 x 256 pixels.
constexpr int kMaxAreaAverageShift = 8;

// The bitmap reduced over square blocks of 2^shift pixels a side: each pixel of the result
// is the rounded mean red, green and blue of the pixels of its block, so thin lines fade
// into their surroundings instead of vanishing or flickering as a point sample would.
// Blocks at the right and bottom edges hold fewer pixels and average what they hold.
// The result is 32-bit (B, G, R, 255) and ceil(width / 2^shift) x ceil(height / 2^shift);
// shift 0 gives a 32-bit copy. Throws std::invalid_argument for a shift outside
// 0 ... kMaxAreaAverageShift and EOutOfMemory when the result cannot be had.
TBitmap AreaAverage(const TBitmap& source, int shift);

// The bitmap reduced to width x height, each no larger than the source's side: each pixel
// of the result the rounded mean red, green and blue over its area of the source, the
// source pixels it covers only in part counted by the part inside, so that a scale that is
// no power of two averages as AreaAverage does at its own. 32-bit (B, G, R, 255), made in
// bands on large sources. Throws std::invalid_argument for a size outside 1 ... the
// source's and EOutOfMemory when the result cannot be had.
TBitmap AreaAverageToSize(const TBitmap& source, int width, int height);

// A part of a reduced copy: its pixels [left, right) x [top, bottom).
struct ReducedArea {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

// A bitmap of the size and format AreaAverage(source, shift) gives, its pixels not yet
// set: for filling part by part with AreaAverageInto, so that only what is shown is made.
// Throws as AreaAverage does.
TBitmap UnfilledAreaAverage(const TBitmap& source, int shift);

// Sets the pixels of `area` in `reduced` (made by UnfilledAreaAverage for this source and
// shift) to what AreaAverage gives there; other pixels stay as they are. Throws
// std::invalid_argument for a bad shift, a bitmap of another size or format, or an area
// reaching outside it.
void AreaAverageInto(const TBitmap& source, int shift, ReducedArea area, TBitmap& reduced);

}  // namespace venule
