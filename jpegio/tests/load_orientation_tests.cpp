// Photos stored turned, as phones write them: the Exif Orientation tag turns the decoded
// picture upright; a tag that is missing, names no turn, or cannot be trusted leaves the
// picture exactly as stored. The reference for the turns is ImageMagick (-auto-orient), which
// reads the tag and turns the picture itself.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "load_fixtures.h"
#include "venule/jpeg_image.h"

namespace venule {
namespace {

using test::Bytes;
using test::EncodeRecipe;

// 40 x 24, wider than high, with a marked corner and a different gradient per channel, so
// that every turn and mirror gives another picture.
Bytes Asymmetric() {
  EncodeRecipe s;
  s.width = 40;
  s.height = 24;
  s.quality = 95;
  s.sample = [](int x, int y, int c) {
    if (x < 8 && y < 5) return static_cast<std::uint8_t>(c == 0 ? 250 : 10);
    const int v = c == 0 ? x * 6 : c == 1 ? y * 10 : (x + 2 * y) * 3;
    return static_cast<std::uint8_t>(v & 0xFF);
  };
  return test::Encode(s);
}

TBitmap Load(const Bytes& jpeg) {
  TJPEGImage image;
  image.LoadFromMemory(jpeg);
  return image.GetBitmap();
}

// ImageMagick's upright picture of the file, with libjpeg's floating-point DCT as ours: a
// 24-bit bitmap read from the binary PPM it writes.
TBitmap ImageMagickUpright(const std::string& jpegPath, const test::TempDir& dir) {
  const std::string ppm = (dir / "upright.ppm").string();
  const std::string command = "convert -define jpeg:dct-method=float '" + jpegPath +
                              "' -auto-orient -depth 8 'ppm:" + ppm + "'";
  if (std::system(command.c_str()) != 0) throw std::runtime_error(command + " failed");
  const Bytes bytes = test::ReadFile(ppm);
  int width = 0, height = 0, max = 0, used = 0;
  const std::string head(bytes.begin(), bytes.begin() + std::min<std::size_t>(bytes.size(), 64));
  if (std::sscanf(head.c_str(), "P6 %d %d %d%n", &width, &height, &max, &used) != 3 || max != 255) {
    throw std::runtime_error("not an 8-bit PPM: " + ppm);
  }
  const std::uint8_t* p = bytes.data() + used + 1;
  TBitmap bmp(width, height, TPixelFormat::pf24bit);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x, p += 3) bmp.SetPixel(x, y, RGBColor(p[0], p[1], p[2]));
  }
  return bmp;
}

class ExifTurns : public ::testing::TestWithParam<int> {};

TEST_P(ExifTurns, MatchImageMagicksAutoOrient) {
  const int value = GetParam();
  const Bytes tagged = test::WithApp1(Asymmetric(), test::ExifOrientation(value, value % 2 == 0));
  test::TempDir dir;
  const std::string path = dir.Write("tagged.jpg", tagged);
  const TBitmap ours = Load(tagged);
  const TBitmap reference = ImageMagickUpright(path, dir);
  ASSERT_EQ(ours.Width(), value >= 5 ? 24 : 40);
  ASSERT_EQ(ours.Height(), value >= 5 ? 40 : 24);
  EXPECT_TRUE(SamePixels(ours, reference));
  // Guards the reference: ImageMagick did read the tag (only 1 leaves the stored picture).
  EXPECT_EQ(SamePixels(reference, Load(Asymmetric())), value == 1);
}

INSTANTIATE_TEST_SUITE_P(Load, ExifTurns, ::testing::Range(1, 9),
                         [](const auto& p) { return "Orientation" + std::to_string(p.param); });

TEST(ExifTurns, ApplyToGreyAndCmykAndQuantisedBitmapsAlike) {
  const struct {
    const char* name;
    test::JpegKind kind;
    TJPEGPixelFormat format;
  } cases[] = {
      {"greyscale", test::JpegKind::kGrayscale, TJPEGPixelFormat::jf24Bit},
      {"cmyk", test::JpegKind::kCmyk, TJPEGPixelFormat::jf24Bit},
      {"progressive", test::JpegKind::kProgressive, TJPEGPixelFormat::jf24Bit},
      {"quantised", test::JpegKind::kBaseline, TJPEGPixelFormat::jf8Bit},
  };
  for (const auto& c : cases) {
    const Bytes stored = test::MakeJpeg(c.kind, 21, 13);
    TJPEGImage plain;
    plain.PixelFormat = c.format;
    plain.LoadFromMemory(stored);
    TJPEGImage turned;
    turned.PixelFormat = c.format;
    turned.LoadFromMemory(test::WithApp1(stored, test::ExifOrientation(8)));
    const TBitmap& a = plain.GetBitmap();
    const TBitmap& b = turned.GetBitmap();
    ASSERT_EQ(b.Width(), 13) << c.name;
    ASSERT_EQ(b.Height(), 21) << c.name;
    EXPECT_EQ(b.PixelFormat(), a.PixelFormat()) << c.name;
    EXPECT_EQ(b.Palette(), a.Palette()) << c.name;
    // Turned left: stored pixel (x, y) shows at (y, width-1-x).
    bool same = true;
    for (int y = 0; y < 13; ++y) {
      for (int x = 0; x < 21; ++x) same = same && a.GetPixel(x, y) == b.GetPixel(y, 20 - x);
    }
    EXPECT_TRUE(same) << c.name;
    EXPECT_EQ(turned.Notes().orientation, Orientation::kTurnedLeft) << c.name;
  }
}

// Segments whose Orientation entry cannot be trusted, or that hold none: the picture is shown
// as stored, and loading never fails because of them.
Bytes Segment(std::vector<std::uint8_t> tiff) {
  Bytes b = {'E', 'x', 'i', 'f', 0, 0};
  b.insert(b.end(), tiff.begin(), tiff.end());
  return b;
}
const std::vector<std::uint8_t> kHeader = {'M', 'M', 0, 42, 0, 0, 0, 8};
std::vector<std::uint8_t> Entry(unsigned tag, unsigned type, unsigned count, unsigned value) {
  return {static_cast<std::uint8_t>(tag >> 8),
          static_cast<std::uint8_t>(tag),
          static_cast<std::uint8_t>(type >> 8),
          static_cast<std::uint8_t>(type),
          0,
          0,
          static_cast<std::uint8_t>(count >> 8),
          static_cast<std::uint8_t>(count),
          static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value),
          0,
          0};
}
Bytes Directory(const std::vector<std::vector<std::uint8_t>>& entries, unsigned count) {
  std::vector<std::uint8_t> t = kHeader;
  t.push_back(static_cast<std::uint8_t>(count >> 8));
  t.push_back(static_cast<std::uint8_t>(count));
  for (const auto& e : entries) t.insert(t.end(), e.begin(), e.end());
  t.insert(t.end(), {0, 0, 0, 0});
  return Segment(t);
}

struct UntrustedCase {
  const char* name;
  std::vector<Bytes> segments;  // APP1 payloads, in file order
};

const UntrustedCase kUntrusted[] = {
    {"ValueZero", {test::ExifOrientation(0)}},
    {"ValueNine", {test::ExifOrientation(9)}},
    {"Value255", {test::ExifOrientation(255)}},
    {"RepeatedInOneDirectory", {Directory({Entry(0x112, 3, 1, 6), Entry(0x112, 3, 1, 6)}, 2)}},
    {"RepeatedInTwoSegments", {test::ExifOrientation(6), test::ExifOrientation(6)}},
    {"RepeatedOnceMalformed", {Directory({Entry(0x112, 3, 1, 6), Entry(0x112, 4, 1, 3)}, 2)}},
    {"TypeLong", {Directory({Entry(0x112, 4, 1, 6)}, 1)}},
    {"CountTwo", {Directory({Entry(0x112, 3, 2, 6)}, 1)}},
    {"EntriesRunPastTheSegment", {Directory({Entry(0x112, 3, 1, 6)}, 40)}},
    {"DirectoryOutsideTheSegment",
     {Segment({'M', 'M', 0, 42, 0, 0, 0x40, 0, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 6})}},
    {"DirectoryInsideTheHeader", {Segment({'M', 'M', 0, 42, 0, 0, 0, 2, 0, 1, 0x01, 0x12})}},
    {"NotFortyTwo", {Segment({'M', 'M', 0, 43, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0,
                              3,   0,   0, 0,  1, 0, 6, 0, 0, 0, 0,    0,    0})}},
    {"UnknownByteOrder", {Segment({'X', 'X', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0,
                                   3,   0,   0, 0,  1, 0, 6, 0, 0, 0, 0,    0,    0})}},
    // Half a little-endian mark, with a little-endian directory that would turn.
    {"HalfALittleEndianMarkIX", {Segment({'I', 'X', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3,
                                          0,   1,   0,  0, 0, 6, 0, 0, 0, 0, 0,    0,    0})}},
    {"HalfALittleEndianMarkXI", {Segment({'X', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3,
                                          0,   1,   0,  0, 0, 6, 0, 0, 0, 0, 0,    0,    0})}},
    {"HeaderOnly", {Bytes{'E', 'x', 'i', 'f', 0, 0}}},
    {"CutInsideTheHeader", {Bytes{'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0}}},
    {"XmpNotExif", {Bytes{'h', 't', 't', 'p', ':', '/', '/', 'n', 's', '.', 'a', 'd', 'o', 'b',
                          'e', '.', 'c', 'o', 'm', '/', 'x', 'a', 'p', '/', '1', '.', '0', '/',
                          0,   'O', 'r', 'i', 'e', 'n', 't', 'a', 't', 'i', 'o', 'n', '=', '6'}}},
    {"OtherTagOnly", {Directory({Entry(0x110, 3, 1, 6)}, 1)}},
};

void PrintTo(const UntrustedCase& c, std::ostream* os) { *os << c.name; }

class UntrustedTags : public ::testing::TestWithParam<UntrustedCase> {};

TEST_P(UntrustedTags, LeaveThePictureAsStored) {
  const Bytes stored = Asymmetric();
  Bytes file = stored;
  for (auto it = GetParam().segments.rbegin(); it != GetParam().segments.rend(); ++it) {
    file = test::WithApp1(file, *it);
  }
  TJPEGImage image;
  image.LoadFromMemory(file);
  const TBitmap& bmp = image.GetBitmap();
  EXPECT_TRUE(SamePixels(bmp, Load(stored)));
  EXPECT_EQ(image.Notes().orientation, Orientation::kAsStored);
}

INSTANTIATE_TEST_SUITE_P(Load, UntrustedTags, ::testing::ValuesIn(kUntrusted),
                         [](const auto& p) { return std::string(p.param.name); });

// Guards the table: the same segment layout with one well-formed entry does turn.
TEST(UntrustedTags, TheirWellFormedSiblingTurns) {
  const Bytes file = test::WithApp1(Asymmetric(), Directory({Entry(0x112, 3, 1, 6)}, 1));
  EXPECT_EQ(Load(file).Width(), 24);
  const Bytes littleEndian = test::WithApp1(Asymmetric(), test::ExifOrientation(6, false));
  EXPECT_EQ(Load(littleEndian).Width(), 24);
}

}  // namespace
}  // namespace venule
