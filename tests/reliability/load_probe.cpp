// Loads one JPEG file through TJPEGImage with the process's default settings and prints
// one line: "limit <bytes>", then "loaded <w> <h>" or "failed <message>". Exit status 0
// for both outcomes; anything else (a signal, an escaping exception) is the finding.
#include <cstdio>
#include <exception>

#include "venule/bitmap.h"
#include "venule/errors.h"
#include "venule/jpeg_image.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s file.jpg\n", argv[0]);
    return 2;
  }
  std::printf("limit %zu\n", venule::PixelAllocationLimit());
  try {
    const venule::TBitmap bmp = venule::LoadJpegFile(argv[1]);
    std::printf("loaded %d %d\n", bmp.Width(), bmp.Height());
  } catch (const venule::Exception& e) {
    std::printf("failed %s\n", e.what());
  }
  return 0;
}
