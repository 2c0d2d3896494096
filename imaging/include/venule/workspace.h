// The image workspace: the working picture the window shows and the original beside it.
#pragma once

#include "venule/bitmap.h"

namespace venule {

class Workspace {
 public:
  // The working image, the one on view, and the original kept beside it.
  TPicture working;
  TPicture original;

  // The working image becomes a copy of the original (sharing its pixels).
  void Restore() { working = original; }
  // The working image takes b (sharing its pixels), then the original becomes a copy of it.
  // Resizing the view to the bitmap is the window's part.
  void Install(const TBitmap& b) {
    working.SetBitmap(b);
    original = working;
  }
  TBitmap& WorkingBitmap() { return working.Bitmap(); }
};

}  // namespace venule
