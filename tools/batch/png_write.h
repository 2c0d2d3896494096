// The batch's lossless result files.
#pragma once

#include <cstdio>
#include <string>

#include "venule/bitmap.h"

namespace venule::batch {

// Writes bmp as a PNG to the open stream, every pixel's colour as a pixel read gives it: an
// 8-bit grey PNG when every pixel is grey (a detection without colouring), 8-bit RGB
// otherwise. Throws EWriteError naming path when the stream cannot take it, and
// EOutOfMemory when the compressed copy cannot be held.
void WritePng(const TBitmap& bmp, std::FILE* stream, const std::string& path);

}  // namespace venule::batch
