// JPEG streams made in the tests with libjpeg itself, the hostile ones by patching a good
// stream, and a reference decode straight through libjpeg to compare our bitmaps with.
#pragma once

#include <cstdint>
#include <vector>

#include "jpeg_fixtures.h"
#include "test_support.h"

namespace venule::test {

// Only the quantisation and Huffman tables, no image (an "abbreviated table" stream).
Bytes TablesOnly();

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
Reference ReferenceDecode(const Bytes& jpeg, J_COLOR_SPACE out, int colors = 0,
                          bool twoPass = true);

}  // namespace venule::test
