// One load call for every photo: JPEG exactly as the JPEG object loads it, HEIF through
// libheif with the file's own turn, against heif-convert's decode of the same file.
#include "venule/photo_file.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "allocation_limit.h"
#include "assertions.h"
#include "heif_fixtures.h"
#include "jpeg_fixtures.h"
#include "venule/errors.h"

namespace venule {
namespace {

using test::Bytes;

// Each of four JPEG kinds at 33 x 17 must match the JPEG object's own load in pixel format,
// palette and pixels, with no damage text and an intact rectangle covering the whole picture.
TEST(PhotoFile, JpegLoadsExactlyAsTheJpegObjectLoadsIt) {
  test::TempDir dir;
  for (const test::JpegKind kind : {test::JpegKind::kBaseline, test::JpegKind::kGrayscale,
                                    test::JpegKind::kCmyk, test::JpegKind::kProgressive}) {
    const std::string path = dir.Write("photo.jpg", test::MakeJpeg(kind, 33, 17));
    const Photo photo = LoadPhotoFile(path);
    const TBitmap reference = LoadJpegFile(path);
    EXPECT_EQ(photo.format, PhotoFormat::kJpeg);
    EXPECT_EQ(photo.bitmap.PixelFormat(), reference.PixelFormat());
    EXPECT_EQ(photo.bitmap.Palette(), reference.Palette());
    EXPECT_TRUE(SamePixels(photo.bitmap, reference)) << test::KindName(kind);
    EXPECT_TRUE(photo.damage.empty());
    EXPECT_EQ(photo.intact, (PixelRect{0, 0, 33, 17}));
  }
}

// The expected 48 x 32 is AsymmetricPicture's default size, which the turn table below also
// assumes.
TEST(PhotoFile, HeifEncFileMatchesHeifConvert) {
  test::TempDir dir;
  const std::string path =
      test::HeifEnc(test::AsymmetricPicture(), dir, "IMG_0001.HEIC", {"-q", "90"});
  const Photo photo = LoadPhotoFile(path);
  EXPECT_EQ(photo.format, PhotoFormat::kHeif);
  EXPECT_EQ(photo.bitmap.PixelFormat(), TPixelFormat::pf24bit);
  EXPECT_TRUE(SamePixels(photo.bitmap, test::HeifConvert(path, dir)));
  EXPECT_TRUE(photo.damage.empty());
  EXPECT_EQ(photo.intact, (PixelRect{0, 0, 48, 32}));
}

// Where the red corner block of the 48 x 32 picture (12 x 8 pixels) lands once upright: the
// centre of that block, for each orientation the file records.
struct TurnCase {
  // The orientation value the file records, from 1 to 8.
  int orientation;
  int width, height;  // upright
  // A pixel inside the red block once the picture is upright.
  int redX, redY;
};
// For orientation 1 the 12 x 8 block is at the top left, centre (6, 4); a horizontal mirror (2)
// moves x to 47 - 6 = 41, a half turn (3) also moves y to 31 - 4 = 27; orientations 5 to 8 swap
// the sides to 32 x 48, so the unturned centre becomes (4, 6).
const TurnCase kTurns[] = {
    {1, 48, 32, 6, 4}, {2, 48, 32, 41, 4}, {3, 48, 32, 41, 27}, {4, 48, 32, 6, 27},
    {5, 32, 48, 4, 6}, {6, 32, 48, 27, 6}, {7, 32, 48, 27, 41}, {8, 32, 48, 4, 41},
};

// gtest prints a parameter through PrintTo, so a failure names the orientation instead of dumping
// the struct's bytes.
void PrintTo(const TurnCase& c, std::ostream* os) { *os << "orientation " << c.orientation; }

class HeifTurns : public ::testing::TestWithParam<TurnCase> {};

TEST_P(HeifTurns, FileOwnPropertiesAreAppliedAsHeifConvertDoes) {
  const TurnCase& c = GetParam();
  test::TempDir dir;
  test::HeifRecipe recipe;
  recipe.pictures = {test::AsymmetricPicture()};
  recipe.orientation = c.orientation;
  const std::string path = dir.Write("turned.heic", test::EncodeHeif(recipe));
  const Photo photo = LoadPhotoFile(path);
  ASSERT_EQ(photo.bitmap.Width(), c.width);
  ASSERT_EQ(photo.bitmap.Height(), c.height);
  EXPECT_TRUE(SamePixels(photo.bitmap, test::HeifConvert(path, dir)));
  // One pixel in the red block pins down the direction of the turn, which agreement with
  // heif-convert alone does not check.
  EXPECT_GT(RedOf(photo.bitmap.GetPixel(c.redX, c.redY)), 200) << "the red corner is elsewhere";
}

// The name generator labels the cases Orientation1 to Orientation8 instead of by their index.
INSTANTIATE_TEST_SUITE_P(Load, HeifTurns, ::testing::ValuesIn(kTurns), [](const auto& p) {
  return "Orientation" + std::to_string(p.param.orientation);
});

// A HEIF that also carries an Exif Orientation: its own properties are the turn, once; the
// Exif tag is not applied on top.
TEST(PhotoFile, HeifExifOrientationIsNeverAppliedOnTopOfItsOwnTurn) {
  test::TempDir dir;
  test::HeifRecipe turnedAndTagged;
  turnedAndTagged.pictures = {test::AsymmetricPicture()};
  // Orientation 6 gives a 32-wide picture with the red block at (27, 6), as in the table; had Exif
  // 8 been applied on top, the two quarter turns would cancel back to 48 wide.
  turnedAndTagged.orientation = 6;
  turnedAndTagged.exifOrientation = 8;
  const std::string both = dir.Write("both.heic", test::EncodeHeif(turnedAndTagged));
  const Photo turned = LoadPhotoFile(both);
  EXPECT_EQ(turned.bitmap.Width(), 32);
  EXPECT_GT(RedOf(turned.bitmap.GetPixel(27, 6)), 200);
  EXPECT_TRUE(SamePixels(turned.bitmap, test::HeifConvert(both, dir)));

  test::HeifRecipe taggedOnly = turnedAndTagged;
  // With the file's own orientation 1 and only Exif 6, the picture stays 48 wide, as stored.
  taggedOnly.orientation = 1;
  taggedOnly.exifOrientation = 6;
  const std::string tagged = dir.Write("tagged.heic", test::EncodeHeif(taggedOnly));
  const Photo stored = LoadPhotoFile(tagged);
  EXPECT_EQ(stored.bitmap.Width(), 48);
  EXPECT_TRUE(SamePixels(stored.bitmap, test::HeifConvert(tagged, dir)));
}

TEST(PhotoFile, HeifWithSeveralPicturesLoadsItsPrimaryOne) {
  test::TempDir dir;
  test::HeifRecipe burst;
  // Three different sizes make the loaded picture identifiable by size alone: primary index 1 is
  // the 24 x 16 one.
  burst.pictures = {test::AsymmetricPicture(40, 24), test::AsymmetricPicture(24, 16),
                    test::AsymmetricPicture(16, 40)};
  burst.primary = 1;
  const std::string path = dir.Write("burst.heic", test::EncodeHeif(burst));
  const Photo photo = LoadPhotoFile(path);
  EXPECT_EQ(photo.bitmap.Width(), 24);
  EXPECT_EQ(photo.bitmap.Height(), 16);
  EXPECT_TRUE(SamePixels(photo.bitmap, test::HeifConvert(path, dir, 2)));
}

TEST(PhotoFile, ContentDecidesNotTheName) {
  test::TempDir dir;
  const Bytes jpeg = test::MakeJpeg(test::JpegKind::kBaseline, 20, 10);
  // A JPEG named .heic loads as JPEG and heif-enc output named .jpg loads as HEIF, so the bytes
  // alone pick the decoder; three bytes of text fall short of the 12-byte HEIF minimum and reach
  // the JPEG object.
  const Photo photo = LoadPhotoFile(dir.Write("IMG_0002.heic", jpeg));
  EXPECT_EQ(photo.format, PhotoFormat::kJpeg);
  EXPECT_EQ(photo.bitmap.Width(), 20);
  const std::string heif = test::HeifEnc(test::AsymmetricPicture(), dir, "named.jpg");
  EXPECT_EQ(LoadPhotoFile(heif).format, PhotoFormat::kHeif);
  // Text named .heic is neither: it fails as the window's JPEG load always has.
  EXPECT_THROW_MSG(LoadPhotoFile(dir.Write("notes.heic", {'h', 'i', '\n'})), EJPEG,
                   "JPEG エラー #53");
}

TEST(PhotoFile, HeifBeyondTheAllocationLimitIsRefusedBeforeDecoding) {
  test::TempDir dir;
  const std::string path = test::HeifEnc(test::AsymmetricPicture(), dir, "small.heic");
  // One byte short of 48 x 32 at 3 bytes per pixel (4,608 - 1 = 4,607), so the refusal has to come
  // from the declared size, before any decoding.
  test::AllocationLimitGuard limit(48 * 32 * 3 - 1);
  EXPECT_THROW_MSG(LoadPhotoFile(path), EOutOfMemory, "メモリが足りません");
}

// libheif's longest side is lowered to what a square within the limit allows (200 under
// 120,000 bytes), but never below what the declared picture needs: 256 x 32 (24,576 bytes)
// loads, with libheif refusing a side equal to its limit.
TEST(PhotoFile, HeifWithinTheLimitLoadsWhenItsLongestSideIsBeyondTheSquaresSide) {
  test::TempDir dir;
  const std::string path = test::HeifEnc(test::AsymmetricPicture(256, 32), dir, "wide.heic");
  test::AllocationLimitGuard limit(120000);
  // Passing shows that the side limit handed to libheif is not left at the square's 200.
  const Photo photo = LoadPhotoFile(path);
  EXPECT_EQ(photo.bitmap.Width(), 256);
  EXPECT_EQ(photo.bitmap.Height(), 32);
}

TEST(PhotoFile, DamagedHeifFailsWithLibheifsCode) {
  test::TempDir dir;
  Bytes heif = test::ReadFile(test::HeifEnc(test::AsymmetricPicture(), dir, "whole.heic"));
  // Half the bytes still keep the file-type box at the start, so the input reaches libheif and
  // must fail there, not in the JPEG path.
  heif.resize(heif.size() / 2);
  try {
    LoadPhotoFromMemory(heif);
    FAIL() << "a HEIF cut in half loaded";
  } catch (const EHEIF& e) {
    // The message carries libheif's subcode when it is non-zero and its main code otherwise, while
    // libheif's own text is kept apart.
    EXPECT_EQ(e.Message(),
              "HEIF エラー #" + std::to_string(e.Subcode() != 0 ? e.Subcode() : e.Code()));
    EXPECT_FALSE(e.LibraryText().empty());
  }
}

TEST(PhotoFile, ContentKindNamesCommonFormats) {
  const struct {
    Bytes head;
    const char* kind;
  } cases[] = {
      {{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13}, "a PNG image"},
      {{'G', 'I', 'F', '8', '9', 'a', 1, 0}, "a GIF image"},
      {{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'}, "a WebP image"},
      {{'%', 'P', 'D', 'F', '-', '1', '.', '4'}, "a PDF document"},
      {{0, 0, 0, 0x18, 'f', 't', 'y', 'p', 'm', 'p', '4', '2'}, "a video or other ISO media file"},
      {{'h', 'e', 'l', 'l', 'o', ' ', 0xC3, 0xA9, '\n'}, "text"},
      {{0x00, 0x01, 0x02, 0xFE}, ""},
      {{}, ""},
  };
  // Cases cover signatures at offsets 0 and 8, a file-type box at 4, UTF-8 text, binary bytes and
  // empty input, the last two giving the empty string.
  for (const auto& c : cases) EXPECT_EQ(ContentKind(c.head.data(), c.head.size()), c.kind);
}

}  // namespace
}  // namespace venule
