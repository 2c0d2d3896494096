// Helpers shared by the saving tests: bitmaps to encode, an independent decoder and a
// segment-by-segment reader of JPEG streams, files and temporary folders.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "test_support.h"
#include "venule/bitmap.h"

namespace venule::test {

// The built-in sample picture (a 24-bit BMP), read into a 24-bit bitmap.
TBitmap SampleBitmap();
// Smooth colour ramps with a little texture, like skin in a photograph.
TBitmap RampBitmap(int width, int height);
// Uniform pseudo-random bytes; compresses badly, so the stream is large.
TBitmap NoiseBitmap(int width, int height, std::uint32_t seed);
// An 8-bit bitmap with the 236-grey palette a greyscale load gives, indices pseudo-random.
TBitmap GrayPaletteBitmap(int width, int height);
// A 32-bit bitmap whose fourth byte holds junk.
TBitmap Bitmap32(int width, int height);
// The 24-bit bitmap showing the same colours as any bitmap (fourth byte dropped, palette
// looked up) built pixel by pixel through the pixel-read interface.
TBitmap As24Bit(const TBitmap& bitmap);

// A one-component JPEG stream of a grey ramp, written with libjpeg directly.
std::vector<std::uint8_t> GrayscaleJpeg(int width, int height);
// The bitmap the loader makes of a greyscale JPEG file (8-bit, grey palette).
TBitmap LoadedGrayscaleBitmap(int width, int height);

// Decoded with libjpeg directly (default decoder settings); code is the library's message
// code when decoding failed, 0 otherwise.
struct Decoded {
  int code = 0;
  int width = 0;
  int height = 0;
  int components = 0;
  std::vector<std::uint8_t> rgb;  // R,G,B per pixel, rows top to bottom, no padding
};
Decoded Decode(const std::vector<std::uint8_t>& jpeg);

// One marker segment. For SOI and EOI the body is empty; for the entropy-coded data that
// follows SOS, marker is 0 and body holds the data bytes.
struct Segment {
  std::uint8_t marker = 0;
  int length = 0;  // the segment's length field (0 for SOI, EOI and data)
  std::vector<std::uint8_t> body;
};
// Splits a whole stream into its segments; adds a test failure and stops at anything that
// is not well formed (bytes outside a segment, a length running past the end).
std::vector<Segment> Segments(const std::vector<std::uint8_t>& jpeg);

}  // namespace venule::test
