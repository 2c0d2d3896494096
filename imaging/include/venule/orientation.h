// Pictures stored turned or mirrored, as cameras and phones record them: the eight cases of
// the Exif Orientation tag (TIFF 6.0, tag 274; Exif 2.32 section 4.6.4 A), and the rows of a
// decoder placed upright as they come.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "venule/bitmap.h"

namespace venule {

// The numbers are the tag's values. Each names how the stored picture's first row and first
// column are to be shown; the comment gives the stored pixel (x, y) of a w x h picture that
// lands at the upright position.
enum class Orientation : int {
  kAsStored = 1,     // (x, y)
  kMirrored = 2,     // (w-1-x, y): left and right swapped
  kTurned180 = 3,    // (w-1-x, h-1-y)
  kFlipped = 4,      // (x, h-1-y): top and bottom swapped
  kTransposed = 5,   // (y, x): mirrored along the main diagonal
  kTurnedRight = 6,  // stored row 0 becomes the right column: turned 90 degrees clockwise
  kTransverse = 7,   // mirrored along the other diagonal
  kTurnedLeft = 8,   // stored row 0 becomes the left column: turned 90 degrees counter-clockwise
};

// The orientation for a tag value, or kAsStored for 0 and values above 8, which name none.
Orientation OrientationFromTag(int value);

// True for the four cases that turn rows into columns (5 to 8): width and height swap.
bool SwapsSides(Orientation o);

// Where the first `rows` stored rows of a storedWidth x storedHeight picture lie once it is
// upright.
PixelRect UprightRowsRect(Orientation o, int storedWidth, int storedHeight, int rows);

// Takes the rows of a stored picture from the top, one at a time, and places them into a
// bitmap of the upright size, so that turning costs no second full-size buffer. Rows that
// stay rows (1 to 4) are written straight into their upright place and, when mirrored,
// reversed there while still in cache; rows that become columns (5 to 8) gather in a band of
// a few dozen rows, which is then written out across the bitmap's rows in one pass.
//
// Holds no libjpeg state: Next and Done only compute addresses and copy bytes, so a decoder
// may hand out Next's buffer to a C library that leaves by longjmp.
class UprightRows {
 public:
  // dest must already have the upright size of a storedWidth x storedHeight picture and the
  // format the rows come in; it is written through MutableScanLine once, here.
  UprightRows(TBitmap& dest, Orientation o, int storedWidth, int storedHeight);
  UprightRows(const UprightRows&) = delete;
  UprightRows& operator=(const UprightRows&) = delete;

  // Room for the next stored row (storedWidth pixels of the bitmap's format).
  std::uint8_t* Next();
  // The row handed out by Next is complete.
  void Done();
  // Places a band that is still partly filled; call once after the last row.
  void Finish();

  // Places the next `count` stored rows from the caller's memory (rows `stride` bytes
  // apart), as if each had been written into Next() and marked Done, without the copy: for
  // a producer that holds its rows already, such as a whole bitmap turned at once.
  void Place(const std::uint8_t* rows, std::size_t stride, int count);

 private:
  void FlushBand();
  // Writes `count` stored rows from row `first` on, held at `rows`, as upright columns.
  void PlaceColumns(const std::uint8_t* rows, std::size_t stride, int first, int count);

  Orientation o_;
  int storedWidth_;
  int storedHeight_;
  int bytesPerPixel_;
  std::uint8_t* base_;
  std::size_t stride_;
  bool stream_;
  int row_ = 0;        // stored rows done
  int bandStart_ = 0;  // first stored row held in band_
  int bandRows_ = 0;   // rows the band holds
  int bandCapacity_ = 0;
  std::size_t bandStride_ = 0;
  std::vector<std::uint8_t> band_;
};

}  // namespace venule
