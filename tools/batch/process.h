// One file's whole road: load, detect, encode, write.
#pragma once

#include <string>

#include "options.h"
#include "plan.h"
#include "venule/bitmap.h"
#include "venule/detection.h"

namespace venule::batch {

struct Outcome {
  enum Kind { kWritten, kSkipped, kFailed } kind = kWritten;
  std::string message;  // for kSkipped and kFailed
};

// Loads and detects exactly as the window's load and detection commands do, on one
// thread, holding one image at a time. Every failure is caught and returned with its
// message; nothing is thrown.
Outcome ProcessFile(const Job& job, const DetectionParams& params, OutputFormat format,
                    bool overwrite);

// The detected bitmap of one file, as the window shows it after its load and detection.
TBitmap LoadAndDetect(const std::string& path, const DetectionParams& params);

// Writes bmp as an 8-bit RGB PNG (every pixel's colour as a pixel read gives it) to the
// open stream; throws EWriteError with libpng's message when it fails.
void WritePng(const TBitmap& bmp, std::FILE* stream);

}  // namespace venule::batch
