// JPEG streams made in the tests with libjpeg itself, the hostile ones by patching a good
// stream, and a reference decode straight through libjpeg to compare our bitmaps with.
#pragma once

#include <cstdint>
#include <vector>

#include "test_support.h"

namespace venule::testing {

using ::venule::test::Bytes;
using ::venule::test::Encode;
using ::venule::test::EncodeRecipe;
using ::venule::test::TempDir;

// Only the quantisation and Huffman tables, no image (an "abbreviated table" stream).
Bytes TablesOnly();

// Offset of the first marker with the given code (the 0xFF byte), or kNotFound.
constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);
std::size_t FindMarker(const Bytes& jpeg, int code);

constexpr int kSof0 = 0xC0;  // baseline frame header
constexpr int kSos = 0xDA;   // start of scan

// Offsets inside a frame header that start at the 0xFF of its SOF marker.
constexpr std::size_t kSofPrecision = 4;
constexpr std::size_t kSofHeight = 5;
constexpr std::size_t kSofWidth = 7;
void PutBigEndian16(Bytes& bytes, std::size_t at, unsigned value);

// A minimal stream whose frame header declares `components` components (SOI, SOF0, a
// scan header naming the first component, EOI): enough for libjpeg to judge the header.
Bytes FrameWithComponents(int components);

// What libjpeg itself delivers for the stream with the floating-point DCT and the given
// output colour space; with colours > 0 the output is quantised to that many colours.
struct Reference {
  int width = 0;
  int height = 0;
  int components = 0;
  Bytes samples;                // rows of width * components samples, no padding
  std::vector<Bytes> colormap;  // one row per output component, when quantised
};
Reference ReferenceDecode(const Bytes& jpeg, J_COLOR_SPACE out, int colours = 0,
                          bool twoPass = true);

}  // namespace venule::testing
