// Writes one of the reliability pictures as a file: make_fixture <out.jpg> [kind w h]
// (kind: baseline, progressive, greyscale, cmyk, progressive444; default baseline 320 240).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "jpeg_fixtures.h"

int main(int argc, char** argv) {
  using venule::test::JpegKind;
  // Two arguments mean only the output path, so the defaults above stand; three or four are
  // refused.
  if (argc != 2 && argc != 5) {
    std::fprintf(stderr, "usage: %s out.jpg [kind width height]\n", argv[0]);
    return 2;
  }
  JpegKind kind = JpegKind::kBaseline;
  int width = 320;
  int height = 240;
  if (argc == 5) {
    bool known = false;
    // Each candidate's KindName is compared with the argument; when no name matches, known stays
    // false.
    for (JpegKind k : {JpegKind::kBaseline, JpegKind::kProgressive, JpegKind::kGrayscale,
                       JpegKind::kCmyk, JpegKind::kProgressive444}) {
      if (std::strcmp(argv[2], venule::test::KindName(k)) == 0) {
        kind = k;
        known = true;
      }
    }
    // atoi gives 0 for text that is not a number, so a size such as "abc" is refused by the check
    // below.
    width = std::atoi(argv[3]);
    height = std::atoi(argv[4]);
    if (!known || width <= 0 || height <= 0) {
      std::fprintf(stderr, "bad kind or size\n");
      return 2;
    }
  }
  try {
    const auto bytes = venule::test::MakeJpeg(kind, width, height);
    FILE* f = std::fopen(argv[1], "wb");
    if (f == nullptr) return 1;
    // A short write counts as failure, but fclose still runs so the handle is released and flush
    // errors are seen.
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
