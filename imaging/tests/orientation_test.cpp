#include "venule/orientation.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bitmaps.h"
#include "detection_rows.h"
#include "turn_kernels.h"

namespace venule {
namespace {

using test::PictureOf;

// The bitmap placed upright through UprightRows, row by stored row, as a decoder feeds it.
TBitmap Placed(const TBitmap& stored, Orientation o) {
  const int w = stored.Width();
  const int h = stored.Height();
  TBitmap out =
      SwapsSides(o) ? TBitmap(h, w, stored.PixelFormat()) : TBitmap(w, h, stored.PixelFormat());
  out.SetPalette(stored.Palette());
  UprightRows rows(out, o, w, h);
  const std::size_t rowBytes =
      static_cast<std::size_t>(w) * static_cast<std::size_t>(BytesPerPixel(stored.PixelFormat()));
  for (int y = 0; y < h; ++y) {
    std::memcpy(rows.Next(), stored.ScanLine(y), rowBytes);
    rows.Done();
  }
  rows.Finish();
  return out;
}

// Pixels as letters, row by row, rows separated by '/'.
std::string Letters(const TBitmap& b) {
  std::string s;
  for (int y = 0; y < b.Height(); ++y) {
    if (y > 0) s += '/';
    for (int x = 0; x < b.Width(); ++x) s += static_cast<char>(RedOf(b.GetPixel(x, y)));
  }
  return s;
}

// The stored picture ABC/DEF and where each case shows it, as the Exif standard's drawings
// of the eight cases have it (the letters are the red levels of the pixels).
struct LetterCase {
  Orientation o;
  const char* upright;
};
const LetterCase kLetterCases[] = {
    {Orientation::kAsStored, "ABC/DEF"},    {Orientation::kMirrored, "CBA/FED"},
    {Orientation::kTurned180, "FED/CBA"},   {Orientation::kFlipped, "DEF/ABC"},
    {Orientation::kTransposed, "AD/BE/CF"}, {Orientation::kTurnedRight, "DA/EB/FC"},
    {Orientation::kTransverse, "FC/EB/DA"}, {Orientation::kTurnedLeft, "CF/BE/AD"},
};

TEST(UprightRowsTest, EachCaseShowsTheStoredLettersAsTheStandardDraws) {
  for (const TPixelFormat format :
       {TPixelFormat::pf8bit, TPixelFormat::pf24bit, TPixelFormat::pf32bit}) {
    const TBitmap stored = PictureOf(3, 2, format, [](int x, int y) {
      const int letter = 'A' + y * 3 + x;
      return RGBColor(letter, letter, letter);
    });
    for (const LetterCase& c : kLetterCases) {
      EXPECT_EQ(Letters(Placed(stored, c.o)), c.upright)
          << "orientation " << static_cast<int>(c.o) << ", " << BytesPerPixel(format)
          << " bytes per pixel";
    }
  }
}

// Turns compose like the symmetries of a square: (first, then) gives the one turn that
// does both. Checked on pictures higher than a band, with a partial last band and odd widths.
struct Composition {
  Orientation first;
  Orientation then;
  Orientation both;
};
const Composition kCompositions[] = {
    {Orientation::kTurnedRight, Orientation::kTurnedLeft, Orientation::kAsStored},
    {Orientation::kTurnedRight, Orientation::kTurnedRight, Orientation::kTurned180},
    {Orientation::kTurnedLeft, Orientation::kTurnedLeft, Orientation::kTurned180},
    {Orientation::kTransposed, Orientation::kTransposed, Orientation::kAsStored},
    {Orientation::kTransverse, Orientation::kTransverse, Orientation::kAsStored},
    {Orientation::kMirrored, Orientation::kFlipped, Orientation::kTurned180},
    {Orientation::kTransposed, Orientation::kTurnedRight, Orientation::kMirrored},
    {Orientation::kTurnedRight, Orientation::kTransposed, Orientation::kFlipped},
    {Orientation::kTransverse, Orientation::kTurnedLeft, Orientation::kMirrored},
    {Orientation::kTurned180, Orientation::kTransposed, Orientation::kTransverse},
};

TEST(UprightRowsTest, TurnsComposeOnPicturesOfManyBands) {
  std::mt19937 random(23);
  for (const TPixelFormat format :
       {TPixelFormat::pf8bit, TPixelFormat::pf24bit, TPixelFormat::pf32bit}) {
    // Bands hold 64 rows of 24- and 32-bit pixels, 256 of 8-bit ones: several of each, the
    // last partly filled.
    const TBitmap stored = PictureOf(37, 530, format, [&](int, int) {
      const int v = static_cast<int>(random() & 0xFF);
      return format == TPixelFormat::pf8bit ? GrayColor(v)
                                            : RGBColor(v, static_cast<int>(random() & 0xFF), 9);
    });
    for (const Composition& c : kCompositions) {
      const TBitmap twice = Placed(Placed(stored, c.first), c.then);
      const TBitmap once = Placed(stored, c.both);
      EXPECT_TRUE(SamePixels(twice, once))
          << static_cast<int>(c.first) << " then " << static_cast<int>(c.then) << ", "
          << BytesPerPixel(format) << " bytes per pixel";
    }
  }
}

TEST(UprightRowsTest, TagValuesOutsideOneToEightMeanAsStored) {
  for (const int value : {-1, 0, 9, 255, 65535}) {
    EXPECT_EQ(OrientationFromTag(value), Orientation::kAsStored) << value;
  }
  EXPECT_EQ(OrientationFromTag(6), Orientation::kTurnedRight);
}

// The first 2 of 3 stored rows of a 4 x 3 picture, once upright.
TEST(UprightRowsTest, RowsRectFollowsTheTurn) {
  const struct {
    Orientation o;
    PixelRect rect;
  } cases[] = {
      {Orientation::kAsStored, {0, 0, 4, 2}},   {Orientation::kMirrored, {0, 0, 4, 2}},
      {Orientation::kTurned180, {0, 1, 4, 2}},  {Orientation::kFlipped, {0, 1, 4, 2}},
      {Orientation::kTransposed, {0, 0, 2, 4}}, {Orientation::kTurnedRight, {1, 0, 2, 4}},
      {Orientation::kTransverse, {1, 0, 2, 4}}, {Orientation::kTurnedLeft, {0, 0, 2, 4}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UprightRowsRect(c.o, 4, 3, 2), c.rect) << static_cast<int>(c.o);
  }
  EXPECT_EQ(UprightRowsRect(Orientation::kTurned180, 4, 3, 9), (PixelRect{0, 0, 4, 3}));
}

std::vector<std::uint8_t> RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> bytes(n);
  for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(random() & 0xFF);
  return bytes;
}

TBitmap RandomPicture(int width, int height, TPixelFormat format, unsigned seed) {
  TBitmap b(width, height, format);
  if (format == TPixelFormat::pf8bit) b.SetPalette(test::GrayPalette());
  const std::size_t rowBytes =
      static_cast<std::size_t>(width) * static_cast<std::size_t>(BytesPerPixel(format));
  for (int y = 0; y < height; ++y) {
    const std::vector<std::uint8_t> row = RandomBytes(rowBytes, seed + static_cast<unsigned>(y));
    std::memcpy(b.MutableScanLine(y), row.data(), rowBytes);
  }
  return b;
}

// A producer that holds its rows gets the same picture from Place as from handing them in
// one at a time, whichever way it mixes the two.
TEST(UprightRowsTest, PlacingHeldRowsGivesWhatRowByRowGives) {
  const Orientation all[] = {
      Orientation::kAsStored,   Orientation::kMirrored,   Orientation::kTurned180,
      Orientation::kFlipped,    Orientation::kTransposed, Orientation::kTurnedRight,
      Orientation::kTransverse, Orientation::kTurnedLeft,
  };
  for (const TPixelFormat format :
       {TPixelFormat::pf8bit, TPixelFormat::pf24bit, TPixelFormat::pf32bit}) {
    const TBitmap stored = RandomPicture(70, 600, format, 5);
    for (const Orientation o : all) {
      // Rows one by one, then the rest held, then one by one again.
      for (const int first : {0, 1, 100, 600}) {
        TBitmap out = SwapsSides(o) ? TBitmap(600, 70, format) : TBitmap(70, 600, format);
        out.SetPalette(stored.Palette());
        UprightRows rows(out, o, 70, 600);
        const std::size_t rowBytes = static_cast<std::size_t>(70 * BytesPerPixel(format));
        for (int y = 0; y < first; ++y) {
          std::memcpy(rows.Next(), stored.ScanLine(y), rowBytes);
          rows.Done();
        }
        const int held = std::min(333, 600 - first);
        rows.Place(stored.ScanLine(first), stored.Stride(), held);
        for (int y = first + held; y < 600; ++y) {
          std::memcpy(rows.Next(), stored.ScanLine(y), rowBytes);
          rows.Done();
        }
        rows.Finish();
        EXPECT_TRUE(SamePixels(out, Placed(stored, o)))
            << "orientation " << static_cast<int>(o) << ", " << BytesPerPixel(format)
            << " bytes per pixel, " << first << " rows before the held ones";
      }
    }
  }
}

// Pictures from 16 MiB on are written with non-temporal stores: a phone-sized one, turned
// each way that swaps its sides, holds every stored pixel where the standard's drawings put
// it (upright (X, Y) from stored (Y, X) for 5, (Y, h-1-X) for 6, (w-1-Y, h-1-X) for 7,
// (w-1-Y, X) for 8).
TEST(UprightRowsTest, LargePicturesTurnExactly) {
  const int w = 2500;
  const int h = 2300;
  const TBitmap stored = RandomPicture(w, h, TPixelFormat::pf24bit, 17);
  for (const Orientation o : {Orientation::kTransposed, Orientation::kTurnedRight,
                              Orientation::kTransverse, Orientation::kTurnedLeft}) {
    const TBitmap upright = Placed(stored, o);
    ASSERT_GE(upright.Stride() * static_cast<std::size_t>(upright.Height()), std::size_t{16} << 20);
    int wrong = 0;
    for (int y = 0; y < w && wrong == 0; ++y) {
      const std::uint8_t* row = upright.ScanLine(y);
      for (int x = 0; x < h; ++x) {
        const bool fromRight = o == Orientation::kTurnedRight || o == Orientation::kTransverse;
        const bool fromBottom = o == Orientation::kTransverse || o == Orientation::kTurnedLeft;
        const int sx = fromBottom ? w - 1 - y : y;
        const int sy = fromRight ? h - 1 - x : x;
        if (std::memcmp(row + x * 3, stored.ScanLine(sy) + sx * 3, 3) != 0) {
          ADD_FAILURE() << "orientation " << static_cast<int>(o) << ": upright (" << x << ", " << y
                        << ") is not stored (" << sx << ", " << sy << ")";
          ++wrong;
          break;
        }
      }
    }
  }
}

// Pixels around each upright piece that the kernels must leave alone.
constexpr int kMargin = 9;
constexpr std::uint8_t kUntouched = 0xA5;

// RowsToColumns on random stored rows against the transpose's definition, the upright
// pieces framed by bytes that must stay as they are. The stored rows are packed without a
// gap and end where their buffer ends, so that a read past the last pixel reaches past the
// allocation (AddressSanitizer).
void ExpectTransposed(int width, int rows, int bpp, bool rowsUp, bool columnsUp, bool stream) {
  const auto storedStride = static_cast<std::ptrdiff_t>(width) * bpp;
  const std::vector<std::uint8_t> stored = RandomBytes(
      static_cast<std::size_t>(storedStride * rows), static_cast<unsigned>(width + rows));
  const auto uprightStride = static_cast<std::ptrdiff_t>(rows + 2 * kMargin) * bpp;
  std::vector<std::uint8_t> upright(static_cast<std::size_t>(uprightStride * width), kUntouched);
  turn::Transpose t;
  t.src = stored.data() + (rowsUp ? (rows - 1) * storedStride : 0);
  t.srcStep = rowsUp ? -storedStride : storedStride;
  t.rows = rows;
  t.dst = upright.data() + (columnsUp ? (width - 1) * uprightStride : 0) + kMargin * bpp;
  t.dstStep = columnsUp ? -uprightStride : uprightStride;
  t.width = width;
  t.bytesPerPixel = bpp;
  t.stream = stream;
  turn::RowsToColumns(t);
  int wrong = 0;
  for (int x = 0; x < width && wrong < 3; ++x) {
    const std::uint8_t* out = upright.data() + (columnsUp ? width - 1 - x : x) * uprightStride;
    for (int i = 0; i < uprightStride; ++i) {
      const int j = i / bpp - kMargin;
      const std::uint8_t expected =
          j < 0 || j >= rows ? kUntouched
                             : stored[static_cast<std::size_t>(
                                   (rowsUp ? rows - 1 - j : j) * storedStride + x * bpp + i % bpp)];
      if (out[i] != expected) {
        ADD_FAILURE() << width << " x " << rows << ", " << bpp << " bytes per pixel"
                      << (rowsUp ? ", rows up" : "") << (columnsUp ? ", columns up" : "")
                      << (stream ? ", streamed" : "") << ": stored column " << x << ", byte " << i
                      << " of its upright row is " << int{out[i]} << ", not " << int{expected};
        ++wrong;
        break;
      }
    }
  }
}

// Sizes around the tiles (16 x 16 one-byte, 4 x 4 three- and four-byte pixels, up to four
// side by side), the blocks of 64 stored columns and the pieces of 64 or 256 stored rows,
// and below each.
struct KernelSize {
  int width;
  int rows;
};
const KernelSize kKernelSizes[] = {
    {1, 1},   {2, 3},   {5, 6},   {6, 4},   {7, 17}, {16, 16},   {17, 15},
    {21, 64}, {63, 65}, {64, 64}, {65, 70}, {70, 5}, {130, 257}, {129, 300},
};

TEST(TurnKernelsTest, RowsBecomeColumnsWithEveryInstructionSet) {
  const std::vector<std::int64_t> targets = rows::Targets();
  ASSERT_FALSE(targets.empty());
  for (const std::int64_t target : targets) {
    SCOPED_TRACE(rows::TargetName(target));
    const rows::TargetPin pin(target);
    for (const KernelSize& size : kKernelSizes) {
      for (const int bpp : {1, 3, 4}) {
        for (const int way : {0, 1, 2, 3}) {
          for (const bool stream : {false, true}) {
            ExpectTransposed(size.width, size.rows, bpp, (way & 1) != 0, (way & 2) != 0, stream);
          }
        }
      }
    }
    if (::testing::Test::HasFailure()) break;
  }
}

// MirrorRow against its definition, into another row and in place, the row framed by bytes
// that must stay as they are.
TEST(TurnKernelsTest, RowsMirrorWithEveryInstructionSet) {
  const std::vector<std::int64_t> targets = rows::Targets();
  ASSERT_FALSE(targets.empty());
  for (const std::int64_t target : targets) {
    SCOPED_TRACE(rows::TargetName(target));
    const rows::TargetPin pin(target);
    for (const int width : {1, 2, 3, 15, 16, 17, 31, 32, 33, 47, 48, 49, 64, 65, 100, 257}) {
      for (const int bpp : {1, 3, 4}) {
        for (const bool inPlace : {false, true}) {
          const std::size_t bytes = static_cast<std::size_t>(width * bpp);
          const std::vector<std::uint8_t> row = RandomBytes(bytes, static_cast<unsigned>(width));
          const std::size_t margin = static_cast<std::size_t>(kMargin * bpp);
          std::vector<std::uint8_t> out(bytes + 2 * margin, kUntouched);
          if (inPlace) std::memcpy(out.data() + margin, row.data(), bytes);
          turn::MirrorRow(inPlace ? out.data() + margin : row.data(), out.data() + margin, width,
                          bpp);
          std::vector<std::uint8_t> expected(bytes + 2 * margin, kUntouched);
          for (int x = 0; x < width; ++x) {
            std::memcpy(expected.data() + margin + static_cast<std::size_t>(x * bpp),
                        row.data() + static_cast<std::size_t>((width - 1 - x) * bpp),
                        static_cast<std::size_t>(bpp));
          }
          EXPECT_EQ(out, expected)
              << width << " pixels of " << bpp << " bytes" << (inPlace ? ", in place" : "");
        }
      }
    }
    if (::testing::Test::HasFailure()) break;
  }
}

}  // namespace
}  // namespace venule
