// The pixel model: colours, bitmaps with shared copy-on-write storage, and pictures.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "venule/pixel_buffers.h"

namespace venule {

// Red in bits 0-7, green in 8-15, blue in 16-23. A read never has bits 24-31 set; on a
// write, bit 31 set selects a system colour by the low byte.
using TColor = std::int32_t;

constexpr TColor GrayColor(int level) { return level * 65793; }
constexpr TColor RGBColor(int r, int g, int b) { return r | (g << 8) | (b << 16); }
constexpr int RedOf(TColor c) { return c & 0xFF; }
constexpr int GreenOf(TColor c) { return (c >> 8) & 0xFF; }
constexpr int BlueOf(TColor c) { return (c >> 16) & 0xFF; }

// The colour a pixel write stores for the value v: the system colour named by the low byte
// when bit 31 is set, otherwise v's own red, green and blue bytes (the top byte is dropped).
TColor SystemColor(int index);
TColor ResolveWrittenColor(TColor v);

// 24-bit rows hold B,G,R; 32-bit rows B,G,R,x; 8-bit rows palette indices. Every row is
// padded to a multiple of 4 bytes, so a QImage can wrap the rows as they are.
enum class TPixelFormat { pf8bit, pf24bit, pf32bit };
int BytesPerPixel(TPixelFormat format);

// Upper bound, in bytes, on any one pixel buffer (and on libjpeg's whole-image buffers of
// one decode). Requests above it fail as if the memory could not be had. Defaults to
// MachineAllocationLimit() (venule/memory_limit.h); setting 0 restores that default.
void SetPixelAllocationLimit(std::size_t bytes);
std::size_t PixelAllocationLimit();

// Bytes per row for the given width and format, or nullopt when it does not fit in size_t.
std::optional<std::size_t> RowStride(int width, TPixelFormat format);

class TBitmap {
 public:
  // An empty 0 x 0 bitmap of 24 bits per pixel.
  TBitmap();
  // A width x height bitmap with every pixel byte 0. Throws EOutOfMemory when the pixel
  // buffer cannot be had (or exceeds the allocation limit), std::invalid_argument on
  // negative sizes.
  TBitmap(int width, int height, TPixelFormat format);
  // Like the constructor, but the pixel bytes are left as the allocator gives them; for
  // producers that overwrite every row anyway.
  static TBitmap Uninitialized(int width, int height, TPixelFormat format);

  int Width() const;
  int Height() const;
  TPixelFormat PixelFormat() const;
  std::size_t Stride() const;
  bool Empty() const { return Width() == 0 || Height() == 0; }

  // Palette entries as TColor values; used by 8-bit bitmaps only.
  const std::vector<TColor>& Palette() const;
  void SetPalette(std::vector<TColor> palette);

  // Read access never copies. Write access first gives this bitmap a private copy when
  // the storage is shared (throws EOutOfResources, leaving the bitmap as it was, when the
  // copy cannot be had).
  const std::uint8_t* ScanLine(int y) const;
  std::uint8_t* MutableScanLine(int y);
  const std::uint8_t* Bits() const;

  // Write access to every row for work spread over threads, which must not each make the
  // private copy (two threads copying at once race, and rows land in a copy that is thrown
  // away). Writer() makes the copy, when the storage is shared, once on the calling thread
  // (throwing as MutableScanLine does); Row(y) then only computes the row's address. Get
  // the writer before the threads start and hand them the writer, not the bitmap. Its rows
  // stay good while the bitmap keeps these pixels: no assignment, palette change or
  // resize meanwhile.
  class RowWriter {
   public:
    std::uint8_t* Row(int y) const { return base_ + static_cast<std::size_t>(y) * stride_; }

   private:
    friend class TBitmap;
    RowWriter(std::uint8_t* base, std::size_t stride) : base_(base), stride_(stride) {}
    std::uint8_t* base_;
    std::size_t stride_;
  };
  RowWriter Writer();

  // Outside the bitmap a read gives 0 and a write does nothing (and copies nothing).
  TColor GetPixel(int x, int y) const;
  void SetPixel(int x, int y, TColor v);

  // Rewrites the pixel bytes of every row through row(src, dst, y). When the storage is
  // shared, src is the shared row and dst the same row of a new private buffer that the
  // callback must fill completely (Width() pixels); the row padding is carried over, so
  // the copy-on-write copy and the rewrite are one pass over the pixels. When not shared,
  // src == dst. Throws EOutOfResources, leaving the bitmap as it was and still shared, when
  // the private buffer cannot be had. An empty bitmap is left alone.
  // With threads > 1 the rows are split into that many bands of consecutive rows, each
  // rewritten on a thread of its own (the first on the calling one), so row must be safe
  // to call for different rows at once; where a thread cannot be started, its band is done
  // on the calling thread. An exception from row is thrown once every band is over.
  using RowRewriter = std::function<void(const std::uint8_t* src, std::uint8_t* dst, int y)>;
  void RewriteRows(const RowRewriter& row, int threads = 1);

  // Index of the palette entry nearest to c (Euclidean distance in RGB, lowest index on
  // ties); 0 for an empty palette.
  int NearestPaletteIndex(TColor c) const;

  void Detach();
  bool IsShared() const;
  bool SharesStorageWith(const TBitmap& other) const;

 private:
  struct Storage;
  explicit TBitmap(std::shared_ptr<Storage> storage);
  static std::shared_ptr<Storage> Allocate(int width, int height, TPixelFormat format, bool zero);
  std::shared_ptr<Storage> s_;
};

// B, G, R for each possible 8-bit index; indices past the palette's end read black, as a
// pixel read gives them.
std::array<std::uint8_t, 256 * 3> PaletteBgr(const std::vector<TColor>& palette);

// The rows of any bitmap as B, G, R, three bytes a pixel, as pixel reads give them: 24-bit
// rows as stored, 8-bit ones through the palette (PaletteBgr), 32-bit ones without their
// fourth byte. For code that hands rows of one layout to a library or a kernel; one reader
// serves any number of threads at once. The bitmap must outlive it, unchanged.
class BgrRows {
 public:
  explicit BgrRows(const TBitmap& bmp);
  // Pixels [first, first + count) of row y: the stored bytes themselves for a 24-bit bitmap,
  // otherwise written to out (3 * count bytes), which is returned. Allocates nothing.
  const std::uint8_t* Row(int y, int first, int count, std::uint8_t* out) const noexcept;

 private:
  const TBitmap& bmp_;
  std::array<std::uint8_t, 256 * 3> palette_{};
};

// A rectangle of a bitmap, in pixels.
struct PixelRect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  bool operator==(const PixelRect&) const = default;
};

// True when both bitmaps have the same size and every pixel reads the same colour.
bool SamePixels(const TBitmap& a, const TBitmap& b);

// Holds at most one bitmap. Copies share the bitmap's storage.
class TPicture {
 public:
  bool HasBitmap() const { return bitmap_.has_value(); }
  // The held bitmap; an empty picture first takes a new 0 x 0 bitmap.
  TBitmap& Bitmap();
  void SetBitmap(const TBitmap& bitmap) { bitmap_ = bitmap; }

 private:
  std::optional<TBitmap> bitmap_;
};

}  // namespace venule
