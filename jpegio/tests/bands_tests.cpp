// Row bands: the rows and notes of a band-wise decode are those of the whole decode, and a
// band-wise encode gives EncodeJpeg's bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "allocation_limit.h"
#include "jpeg_fixtures.h"
#include "venule/errors.h"
#include "venule/jpeg_bands.h"
#include "venule/jpeg_image.h"

namespace venule {
namespace {

using test::Bytes;
using test::JpegKind;

struct Whole {
  TBitmap bitmap;
  DecodeNotes notes;
};

// Loads through TJPEGImage and reads Notes only after GetBitmap, which is where the decode runs,
// so the notes belong to this decode and not to an earlier state.
Whole DecodeWhole(const Bytes& jpeg) {
  TJPEGImage image;
  image.LoadFromMemory(jpeg);
  Whole w;
  w.bitmap = image.GetBitmap();
  w.notes = image.Notes();
  return w;
}

// Decodes in bands of `band` rows into one buffer of the whole picture's rows.
std::vector<std::uint8_t> DecodeInBands(JpegRowReader& reader, int band, DecodeNotes& notes) {
  // Rows are packed at three bytes per pixel with no padding: 157 pixels wide gives 471 bytes a
  // row, and 93 rows give a 43803-byte buffer.
  const auto stride = static_cast<std::size_t>(reader.Width()) * 3;
  std::vector<std::uint8_t> rows(stride * static_cast<std::size_t>(reader.Height()));
  reader.Start();
  int done = 0;
  // Each Read fills rows from row `done` on, asking for `band` rows. With 93 rows and bands of 7,
  // thirteen full bands cover 91 rows and the loop goes on until done reaches 93.
  while (done < reader.Height()) {
    const int got =
        reader.Read(rows.data() + stride * static_cast<std::size_t>(done), stride, band);
    EXPECT_GT(got, 0);
    // A count of zero or less would never advance done, so the loop stops instead of spinning; the
    // EXPECT above has already recorded the failure.
    if (got <= 0) break;
    done += got;
  }
  // Finish follows the last row, and the notes it returns are the ones compared with the whole
  // decode's.
  notes = reader.Finish();
  return rows;
}

void ExpectSameRows(const std::vector<std::uint8_t>& rows, const TBitmap& bmp) {
  ASSERT_EQ(bmp.PixelFormat(), TPixelFormat::pf24bit);
  // Compares only width*3 bytes per row, because the bitmap's rows may be padded to its stride
  // while the band buffer is packed.
  const auto used = static_cast<std::size_t>(bmp.Width()) * 3;
  for (int y = 0; y < bmp.Height(); ++y) {
    ASSERT_EQ(std::memcmp(rows.data() + used * static_cast<std::size_t>(y), bmp.ScanLine(y), used),
              0)
        << "row " << y;
  }
}

TEST(JpegRowReader, BandsGiveTheWholeDecodesRowsAndNotes) {
  const Bytes whole = test::MakeJpeg(JpegKind::kProgressive, 157, 93);
  // The first half of a progressive file, so the decode runs out of data; bands must report the
  // same damage, text and intact size as the whole decode.
  const Bytes cut(whole.begin(), whole.begin() + static_cast<long>(whole.size() / 2));
  const std::vector<std::pair<const char*, Bytes>> files = {
      {"baseline with restarts", test::MakeJpeg(JpegKind::kBaseline, 157, 93)},
      {"progressive", whole},
      {"progressive 4:4:4", test::MakeJpeg(JpegKind::kProgressive444, 157, 93)},
      {"cut short", cut},
  };
  for (const auto& [name, jpeg] : files) {
    SCOPED_TRACE(name);
    const Whole expected = DecodeWhole(jpeg);
    JpegRowReader reader(jpeg.data(), jpeg.size());
    ASSERT_TRUE(reader.RowsAreUpright24());
    EXPECT_EQ(reader.Width(), expected.bitmap.Width());
    EXPECT_EQ(reader.Height(), expected.bitmap.Height());
    DecodeNotes notes;
    // Seven rows is not a multiple of 8 or 16 and does not divide 93, so bands cross block rows
    // and the last band is short.
    ExpectSameRows(DecodeInBands(reader, 7, notes), expected.bitmap);
    EXPECT_EQ(notes.damage, expected.notes.damage);
    EXPECT_EQ(notes.damageText, expected.notes.damageText);
    EXPECT_EQ(notes.intact.height, expected.notes.intact.height);
    EXPECT_EQ(notes.intact.width, expected.notes.intact.width);
  }
  // Without this check, a cut file that decoded cleanly would pass by comparing no damage with no
  // damage.
  EXPECT_NE(DecodeWhole(cut).notes.damage, 0) << "the cut file must be damaged";
}

TEST(JpegRowReader, OnlyUprightColourRowsStreamAndAVastPictureIsRefusedAsWhole) {
  const Bytes plain = test::MakeJpeg(JpegKind::kBaseline, 40, 24);
  EXPECT_TRUE(JpegRowReader(plain.data(), plain.size()).RowsAreUpright24());
  const std::vector<std::pair<const char*, Bytes>> held = {
      {"grey", test::MakeJpeg(JpegKind::kGrayscale, 40, 24)},
      {"cmyk", test::MakeJpeg(JpegKind::kCmyk, 40, 24)},
      {"turned", test::WithApp1(plain, test::ExifOrientation(6))},
      {"mirrored", test::WithApp1(plain, test::ExifOrientation(2, false))},
  };
  for (const auto& [name, jpeg] : held) {
    EXPECT_FALSE(JpegRowReader(jpeg.data(), jpeg.size()).RowsAreUpright24()) << name;
  }
  const Bytes bomb = test::Bomb(JpegKind::kBaseline, 30000, 30000);
  // At 64 << 20 bytes, the limit is far below the 30000 x 30000 x 3 bytes the picture needs. The
  // reader is built without throwing, and the refusal comes at Start.
  const test::AllocationLimitGuard limit(std::size_t{64} << 20);
  EXPECT_THROW(DecodeWhole(bomb), EOutOfMemory);
  JpegRowReader reader(bomb.data(), bomb.size());
  EXPECT_THROW(reader.Start(), EOutOfMemory);
  const Bytes garbage = {0xFF, 0xD8, 0xFF, 0xC0, 0x00};
  // A header that stops partway through a marker is refused with EJPEG when the reader is
  // constructed.
  EXPECT_THROW(JpegRowReader(garbage.data(), garbage.size()), EJPEG);
}

TBitmap Picture(int width, int height) {
  TBitmap bmp = TBitmap::Uninitialized(width, height, TPixelFormat::pf24bit);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = bmp.MutableScanLine(y);
    for (int x = 0; x < width * 3; ++x)
      row[x] = static_cast<std::uint8_t>((x * 7 + y * 13) ^ (x * y));
  }
  return bmp;
}

TEST(JpegRowWriter, BandsGiveEncodeJpegsBytes) {
  // 131 x 77 fits no block size, 16 x 16 is exact, and 1 x 33 is a single column.
  for (const auto& [w, h] : {std::pair{131, 77}, std::pair{16, 16}, std::pair{1, 33}}) {
    const TBitmap bmp = Picture(w, h);
    Bytes got;
    JpegRowWriter writer(w, h, 100, [&](const std::uint8_t* bytes, std::size_t n) {
      got.insert(got.end(), bytes, bytes + n);
    });
    // Bands of five rows, with the last one cut to what remains: at 77 rows, y=75 writes 2. The
    // stride lets the writer step over the bitmap's padding.
    for (int y = 0; y < h; y += 5) writer.Write(bmp.ScanLine(y), bmp.Stride(), std::min(5, h - y));
    writer.Finish();
    EXPECT_EQ(got, EncodeJpeg(bmp, 100)) << w << " x " << h;
  }
}

TEST(JpegRowWriter, WhatTheSinkThrowsComesOutAndLibjpegsRefusalIsEjpeg) {
  const TBitmap bmp = Picture(640, 480);
  int calls = 0;
  JpegRowWriter writer(640, 480, 100, [&](const std::uint8_t*, std::size_t) {
    // The second sink call throws. The test expects that same exception, message unchanged, out of
    // Write or Finish, and no further sink calls after it.
    if (++calls == 2) throw std::runtime_error("disk full");
  });
  try {
    for (int y = 0; y < 480; ++y) writer.Write(bmp.ScanLine(y), bmp.Stride(), 1);
    writer.Finish();
    ADD_FAILURE() << "the sink's failure was lost";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "disk full");
  }
  EXPECT_EQ(calls, 2);
  // A zero width is refused when the writer is constructed.
  EXPECT_THROW(JpegRowWriter(0, 10, 100, [](const std::uint8_t*, std::size_t) {}), EJPEG);
}

}  // namespace
}  // namespace venule
