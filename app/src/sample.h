// The sample picture built into the program.
#pragma once

#include "venule/bitmap.h"

namespace venule {

// A new 24-bit bitmap of the built-in sample, with storage of its own on every call.
TBitmap LoadSamplePicture();

}  // namespace venule
