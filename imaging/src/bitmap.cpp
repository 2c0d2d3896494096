/*
 * Pixel storage for TBitmap with copy-on-write sharing: copies of a bitmap hold one Storage
 * through a shared_ptr. Every write path (Writer, MutableScanLine, SetPalette, RewriteRows) first
 * gives the bitmap a private copy while another holder exists. Allocation pads each row to a
 * multiple of four bytes, checks for size overflow and a process-wide limit, then takes memory
 * from pixels::Obtain and returns it with pixels::Give. Around this sit the system colour table,
 * resolution of written colours, the nearest palette index, BGR row views (BgrRows) and a
 * comparison by resolved colour.
 */
#include "venule/bitmap.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

#include "bands.h"
#include "pixel_memory.h"
#include "venule/errors.h"
#include "venule/memory_limit.h"

namespace venule {

namespace {

// The colours several indices share.
constexpr TColor kBlack = RGBColor(0x00, 0x00, 0x00);
constexpr TColor kWhite = RGBColor(0xFF, 0xFF, 0xFF);
constexpr TColor kFace = RGBColor(0xF0, 0xF0, 0xF0);
constexpr TColor kHighlight = RGBColor(0x33, 0x99, 0xFF);

// Our fixed table for the 31 system colour indices (the classic desktop defaults of the
// scroll bar, desktop, captions, menus, window, frame, texts, borders, highlight, button
// faces and shadows, info tips, hot-track and gradient captions). Index 25 has no colour of
// its own and, like every index beyond 30, gives black.
constexpr std::array<TColor, 31> kSystemColors = {
    RGBColor(0xC8, 0xC8, 0xC8),  // 0 scroll bar
    kBlack,                      // 1 desktop background
    RGBColor(0x99, 0xB4, 0xD1),  // 2 active caption
    RGBColor(0xBF, 0xCD, 0xDB),  // 3 inactive caption
    kFace,                       // 4 menu
    kWhite,                      // 5 window
    RGBColor(0x64, 0x64, 0x64),  // 6 window frame
    kBlack,                      // 7 menu text
    kBlack,                      // 8 window text
    kBlack,                      // 9 caption text
    RGBColor(0xB4, 0xB4, 0xB4),  // 10 active border
    RGBColor(0xF4, 0xF7, 0xFC),  // 11 inactive border
    RGBColor(0xAB, 0xAB, 0xAB),  // 12 application workspace
    kHighlight,                  // 13 highlight
    kWhite,                      // 14 highlight text
    kFace,                       // 15 button face
    RGBColor(0xA0, 0xA0, 0xA0),  // 16 button shadow
    RGBColor(0x6D, 0x6D, 0x6D),  // 17 grey text
    kBlack,                      // 18 button text
    kBlack,                      // 19 inactive caption text
    kWhite,                      // 20 button highlight
    RGBColor(0x69, 0x69, 0x69),  // 21 3-D dark shadow
    RGBColor(0xE3, 0xE3, 0xE3),  // 22 3-D light
    kBlack,                      // 23 info text
    RGBColor(0xFF, 0xFF, 0xE1),  // 24 info background
    kBlack,                      // 25 unused
    RGBColor(0x00, 0x66, 0xCC),  // 26 hot-track
    RGBColor(0xB9, 0xD1, 0xEA),  // 27 gradient active caption
    RGBColor(0xD7, 0xE4, 0xF2),  // 28 gradient inactive caption
    kHighlight,                  // 29 menu highlight
    kFace,                       // 30 menu bar
};

// 0 until first needed, then MachineAllocationLimit(): not unlimited, because with
// overcommit a buffer of a crafted size can be granted and then get the process killed once
// its pages are touched. Decided on first use rather than at static initialisation, so a
// bitmap made while other files initialise already sees the real limit.
std::atomic<std::size_t> g_allocationLimit{0};

// The exchange only replaces 0, so concurrent first users agree on one value, and a limit set
// meanwhile by SetPixelAllocationLimit is kept. Setting the limit to 0 makes the next use fetch
// the machine limit again.
std::size_t CurrentAllocationLimit() {
  const std::size_t limit = g_allocationLimit.load();
  if (limit != 0) return limit;
  std::size_t unset = 0;
  g_allocationLimit.compare_exchange_strong(unset, MachineAllocationLimit());
  return g_allocationLimit.load();
}

// Carries the buffer size because pixels::Give is given it along with the pointer.
struct PixelDeleter {
  std::size_t size = 0;
  void operator()(std::uint8_t* p) const { pixels::Give(p, size); }
};

}  // namespace

// Any index outside 0 .. 30 gives 0, which is black.
TColor SystemColor(int index) {
  if (index < 0 || index >= static_cast<int>(kSystemColors.size())) return 0;
  return kSystemColors[static_cast<std::size_t>(index)];
}

// A negative value names a system colour by its low byte, so a negative value whose low byte is 5
// gives white. Other values lose their top byte: 0x01FF0000 becomes 0xFF0000.
TColor ResolveWrittenColor(TColor v) {
  if (v < 0) return SystemColor(v & 0xFF);
  return v & 0xFFFFFF;
}

int BytesPerPixel(TPixelFormat format) {
  switch (format) {
    case TPixelFormat::pf8bit:
      return 1;
    case TPixelFormat::pf24bit:
      return 3;
    case TPixelFormat::pf32bit:
      return 4;
  }
  // An enumerator outside the three cases counts as 3 bytes.
  return 3;
}

void SetPixelAllocationLimit(std::size_t bytes) { g_allocationLimit = bytes; }

std::size_t PixelAllocationLimit() { return CurrentAllocationLimit(); }

// Rounds row bytes up to a multiple of four: width 5 at 3 bytes gives 15, stored as 16. The check
// keeps w * bpp + 3 from overflowing; a negative width also gives nullopt.
std::optional<std::size_t> RowStride(int width, TPixelFormat format) {
  if (width < 0) return std::nullopt;
  const std::size_t bpp = static_cast<std::size_t>(BytesPerPixel(format));
  const std::size_t w = static_cast<std::size_t>(width);
  if (w > (std::numeric_limits<std::size_t>::max() - 3) / bpp) return std::nullopt;
  return (w * bpp + 3) & ~static_cast<std::size_t>(3);
}

// size is stride x height. pixels stays null when size is 0, and palette travels with the pixels
// on every private copy.
struct TBitmap::Storage {
  int width = 0;
  int height = 0;
  TPixelFormat format = TPixelFormat::pf24bit;
  std::size_t stride = 0;
  std::size_t size = 0;
  std::unique_ptr<std::uint8_t[], PixelDeleter> pixels;
  std::vector<TColor> palette;
};

// Throws invalid_argument for a negative size, and EOutOfMemory on overflow, over the limit, or
// when Obtain fails. A zero-byte bitmap is returned without a buffer; `zero` picks a zero-filled
// buffer.
std::shared_ptr<TBitmap::Storage> TBitmap::Allocate(int width, int height, TPixelFormat format,
                                                    bool zero) {
  if (width < 0 || height < 0) throw std::invalid_argument("negative bitmap size");
  auto s = std::make_shared<Storage>();
  s->width = width;
  s->height = height;
  s->format = format;
  const auto stride = RowStride(width, format);
  if (!stride) throw EOutOfMemory(messages::kOutOfMemory);
  s->stride = *stride;
  const std::size_t h = static_cast<std::size_t>(height);
  if (h != 0 && s->stride > std::numeric_limits<std::size_t>::max() / h) {
    throw EOutOfMemory(messages::kOutOfMemory);
  }
  s->size = s->stride * h;
  if (s->size == 0) return s;
  if (s->size > CurrentAllocationLimit()) throw EOutOfMemory(messages::kOutOfMemory);
  std::uint8_t* p = pixels::Obtain(s->size, zero);
  if (p == nullptr) throw EOutOfMemory(messages::kOutOfMemory);
  s->pixels = std::unique_ptr<std::uint8_t[], PixelDeleter>(p, PixelDeleter{s->size});
  return s;
}

// An empty 0 x 0 pf24bit storage with no buffer.
TBitmap::TBitmap() : s_(std::make_shared<Storage>()) {}

TBitmap::TBitmap(int width, int height, TPixelFormat format)
    : s_(Allocate(width, height, format, true)) {}

TBitmap::TBitmap(std::shared_ptr<Storage> storage) : s_(std::move(storage)) {}

// The bytes are left as Obtain gives them, padding included, so the caller must write every row.
TBitmap TBitmap::Uninitialized(int width, int height, TPixelFormat format) {
  return TBitmap(Allocate(width, height, format, false));
}

int TBitmap::Width() const { return s_->width; }
int TBitmap::Height() const { return s_->height; }
TPixelFormat TBitmap::PixelFormat() const { return s_->format; }
std::size_t TBitmap::Stride() const { return s_->stride; }
const std::vector<TColor>& TBitmap::Palette() const { return s_->palette; }

void TBitmap::SetPalette(std::vector<TColor> palette) {
  Detach();
  s_->palette = std::move(palette);
}

// Reads the shared storage without detaching; y is not checked.
const std::uint8_t* TBitmap::ScanLine(int y) const {
  return s_->pixels.get() + static_cast<std::size_t>(y) * s_->stride;
}

std::uint8_t* TBitmap::MutableScanLine(int y) { return Writer().Row(y); }

TBitmap::RowWriter TBitmap::Writer() {
  // Detaching first keeps writes through the RowWriter from reaching other copies.
  Detach();
  return RowWriter(s_->pixels.get(), s_->stride);
}

const std::uint8_t* TBitmap::Bits() const { return s_->pixels.get(); }

// True while any other TBitmap holds the same storage.
bool TBitmap::IsShared() const { return s_.use_count() > 1; }

bool TBitmap::SharesStorageWith(const TBitmap& other) const { return s_ == other.s_; }

namespace {

// A private buffer of the same shape; a failure to get it is reported the way a pixel
// write reports it, whatever the cause.
template <typename AllocateFn>
auto AllocatePrivate(AllocateFn allocate) -> decltype(allocate()) {
  // Both allocation failures surface as EOutOfResources, the error a pixel write reports.
  try {
    return allocate();
  } catch (const EOutOfMemory&) {
    throw EOutOfResources(messages::kOutOfResources);
  } catch (const std::bad_alloc&) {
    throw EOutOfResources(messages::kOutOfResources);
  }
}

}  // namespace

void TBitmap::Detach() {
  if (!IsShared()) return;
  // The buffer is left unzeroed because the memcpy below overwrites every byte, padding included.
  auto copy =
      AllocatePrivate([this] { return Allocate(s_->width, s_->height, s_->format, false); });
  if (s_->size != 0) std::memcpy(copy->pixels.get(), s_->pixels.get(), s_->size);
  copy->palette = s_->palette;
  s_ = std::move(copy);
}

// Rows are split into bands over `threads`. When the storage is unshared, each row is rewritten in
// place with the same pointer as source and destination, so the callback must cope with that.
// Otherwise it reads the shared rows and writes a fresh buffer, which then replaces this bitmap's
// storage and leaves the other holders untouched.
void TBitmap::RewriteRows(const RowRewriter& row, int threads) {
  if (Empty()) return;
  const int h = s_->height;
  const std::size_t stride = s_->stride;
  if (!IsShared()) {
    std::uint8_t* p = s_->pixels.get();
    bands::InBands(h, threads, [&](int first, int end) {
      for (int y = first; y < end; ++y) {
        std::uint8_t* line = p + stride * static_cast<std::size_t>(y);
        row(line, line, y);
      }
    });
    return;
  }
  auto fresh =
      AllocatePrivate([this] { return Allocate(s_->width, s_->height, s_->format, false); });
  fresh->palette = s_->palette;
  // Bytes of pixels in a row; the rest of the stride is padding the callback is not expected to
  // write.
  const std::size_t used =
      static_cast<std::size_t>(s_->width) * static_cast<std::size_t>(BytesPerPixel(s_->format));
  const std::uint8_t* src = s_->pixels.get();
  std::uint8_t* dst = fresh->pixels.get();
  bands::InBands(h, threads, [&](int first, int end) {
    for (int y = first; y < end; ++y) {
      const std::size_t at = stride * static_cast<std::size_t>(y);
      row(src + at, dst + at, y);
      // The fresh buffer is unzeroed, so padding is copied from the old row to leave every byte
      // defined.
      if (used != stride) std::memcpy(dst + at + used, src + at + used, stride - used);
    }
  });
  s_ = std::move(fresh);
}

// Returns 0 outside the bitmap and, for pf8bit, for an index past the palette's end. Palette
// entries lose their top byte, and 24- and 32-bit pixels are stored as B, G, R.
TColor TBitmap::GetPixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= s_->width || y >= s_->height) return 0;
  const std::uint8_t* p = ScanLine(y);
  switch (s_->format) {
    case TPixelFormat::pf8bit: {
      const std::size_t index = p[x];
      return index < s_->palette.size() ? (s_->palette[index] & 0xFFFFFF) : 0;
    }
    case TPixelFormat::pf24bit:
      p += static_cast<std::size_t>(x) * 3;
      return RGBColor(p[2], p[1], p[0]);
    case TPixelFormat::pf32bit:
      p += static_cast<std::size_t>(x) * 4;
      return RGBColor(p[2], p[1], p[0]);
  }
  return 0;
}

// Writes outside the bitmap are ignored, and MutableScanLine detaches shared storage first. A
// pf8bit bitmap stores the nearest palette index, which is 0 when the palette is empty.
void TBitmap::SetPixel(int x, int y, TColor v) {
  if (x < 0 || y < 0 || x >= s_->width || y >= s_->height) return;
  const TColor c = ResolveWrittenColor(v);
  std::uint8_t* p = MutableScanLine(y);
  switch (s_->format) {
    case TPixelFormat::pf8bit:
      p[x] = static_cast<std::uint8_t>(NearestPaletteIndex(c));
      return;
    case TPixelFormat::pf24bit:
      p += static_cast<std::size_t>(x) * 3;
      break;
    case TPixelFormat::pf32bit:
      // The fourth byte is left as it was.
      p += static_cast<std::size_t>(x) * 4;
      break;
  }
  p[0] = static_cast<std::uint8_t>(BlueOf(c));
  p[1] = static_cast<std::uint8_t>(GreenOf(c));
  p[2] = static_cast<std::uint8_t>(RedOf(c));
}

// Squared RGB distance; the strict comparison keeps the lowest index on ties. With palette {black,
// white}, grey (100, 100, 100) scores 30000 against 72075 and gives 0. An empty palette gives 0.
int TBitmap::NearestPaletteIndex(TColor c) const {
  int best = 0;
  long bestDistance = std::numeric_limits<long>::max();
  const auto& pal = s_->palette;
  for (std::size_t i = 0; i < pal.size(); ++i) {
    const long dr = RedOf(pal[i]) - RedOf(c);
    const long dg = GreenOf(pal[i]) - GreenOf(c);
    const long db = BlueOf(pal[i]) - BlueOf(c);
    const long d = dr * dr + dg * dg + db * db;
    if (d < bestDistance) {
      bestDistance = d;
      best = static_cast<int>(i);
    }
  }
  return best;
}

// Entries past 256 are ignored, and indices with no entry stay 0, so they expand to black as
// GetPixel reads them.
std::array<std::uint8_t, 256 * 3> PaletteBgr(const std::vector<TColor>& palette) {
  std::array<std::uint8_t, 256 * 3> bgr{};
  for (std::size_t i = 0; i < palette.size() && i < 256; ++i) {
    bgr[i * 3] = static_cast<std::uint8_t>(BlueOf(palette[i]));
    bgr[i * 3 + 1] = static_cast<std::uint8_t>(GreenOf(palette[i]));
    bgr[i * 3 + 2] = static_cast<std::uint8_t>(RedOf(palette[i]));
  }
  return bgr;
}

BgrRows::BgrRows(const TBitmap& bmp) : bmp_(bmp) {
  if (bmp.PixelFormat() == TPixelFormat::pf8bit) palette_ = PaletteBgr(bmp.Palette());
}

// Pixels first .. first + count - 1 of row y as packed B, G, R. pf24bit returns a pointer into the
// bitmap itself and leaves `out` untouched; the other formats fill `out`, which must hold 3 x
// count bytes. With first = 2, a pf32bit row is read from byte 8.
const std::uint8_t* BgrRows::Row(int y, int first, int count, std::uint8_t* out) const noexcept {
  const std::uint8_t* row = bmp_.ScanLine(y);
  const auto n = static_cast<std::size_t>(count);
  const auto from = static_cast<std::size_t>(first);
  switch (bmp_.PixelFormat()) {
    case TPixelFormat::pf24bit:
      return row + from * 3;
    case TPixelFormat::pf8bit:
      for (std::size_t x = 0; x < n; ++x) {
        std::memcpy(out + x * 3, &palette_[std::size_t{row[from + x]} * 3], 3);
      }
      return out;
    case TPixelFormat::pf32bit:
      for (std::size_t x = 0; x < n; ++x) std::memcpy(out + x * 3, row + (from + x) * 4, 3);
      return out;
  }
  return out;
}

// Compares resolved colours through GetPixel, so bitmaps of different formats can match. Padding,
// pf32bit fourth bytes and raw palette indices play no part.
bool SamePixels(const TBitmap& a, const TBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
  for (int y = 0; y < a.Height(); ++y) {
    for (int x = 0; x < a.Width(); ++x) {
      if (a.GetPixel(x, y) != b.GetPixel(x, y)) return false;
    }
  }
  return true;
}

// Creates an empty bitmap on first access.
TBitmap& TPicture::Bitmap() {
  if (!bitmap_) bitmap_.emplace();
  return *bitmap_;
}

}  // namespace venule
