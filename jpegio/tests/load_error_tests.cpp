// Files that libjpeg refuses: each fails with EJPEG and libjpeg's message code, either at
// load (the header check) or when the bitmap is asked for.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "jpeg_error.h"
#include "load_fixtures.h"
#include "venule/errors.h"
#include "venule/jpeg_image.h"

namespace venule {
namespace {

using test::Bytes;
using test::EncodeRecipe;

enum class Stage { kLoad, kDecode };

struct ErrorCase {
  const char* name;
  std::function<Bytes()> make;
  int code;
  Stage stage;
};

Bytes Good() {
  EncodeRecipe s;
  s.width = 32;
  s.height = 16;
  return test::Encode(s);
}

// A good stream with one field of its frame header replaced.
Bytes PatchedSof(std::size_t field, unsigned value) {
  Bytes b = Good();
  const std::size_t sof = test::FindMarker(b, test::kSof0);
  if (field == test::kSofPrecision) {
    b.at(sof + field) = static_cast<std::uint8_t>(value);
  } else {
    test::PutBigEndian16(b, sof + field, value);
  }
  return b;
}

// A good stream whose frame marker names another coding process.
Bytes WithFrameMarker(std::uint8_t marker) {
  Bytes b = Good();
  b.at(test::FindMarker(b, test::kSof0) + 1) = marker;
  return b;
}

// A good stream cut right after its first marker segment following SOI (the JFIF APP0):
// the data end between two markers before any scan.
Bytes EndsBetweenMarkers() {
  const Bytes b = Good();
  const std::size_t app0 = test::FindMarker(b, JPEG_APP0);
  const std::size_t length = (static_cast<std::size_t>(b.at(app0 + 2)) << 8) | b.at(app0 + 3);
  return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(app0 + 2 + length));
}

// A good stream with a 20000-byte APP2 block, cut in the middle of that block: skipping it
// runs off the end of the data before any frame header.
Bytes EndsInsideLargeMarker() {
  EncodeRecipe s;
  s.markers.push_back({JPEG_APP0 + 2, Bytes(20000, 0x5A)});
  const Bytes b = test::Encode(s);
  return Bytes(b.begin(),
               b.begin() + static_cast<std::ptrdiff_t>(test::FindMarker(b, JPEG_APP0 + 2) + 9000));
}

Bytes Unknown(int components) {
  EncodeRecipe s;
  s.width = 16;
  s.height = 8;
  s.components = components;
  s.input = JCS_UNKNOWN;
  s.subsample = false;
  return test::Encode(s);
}

const Bytes kPng = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D',
                    'R',  0,   0,   0,   1,    0,    0,    0,    1, 8, 2, 0,  0,   0};
const Bytes kText = {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n'};

const ErrorCase kCases[] = {
    {"EmptyFile", [] { return Bytes{}; }, 42, Stage::kDecode},
    {"Png", [] { return kPng; }, 53, Stage::kLoad},
    {"Text", [] { return kText; }, 53, Stage::kLoad},
    {"OneByte", [] { return Bytes{0xFF}; }, 53, Stage::kLoad},
    {"TablesOnly", test::TablesOnly, 51, Stage::kLoad},
    {"EndsBetweenMarkersBeforeScan", EndsBetweenMarkers, 51, Stage::kLoad},
    {"EndsInsideLargeMarker", EndsInsideLargeMarker, 51, Stage::kLoad},
    {"ZeroHeight", [] { return PatchedSof(test::kSofHeight, 0); }, 32, Stage::kLoad},
    {"ZeroWidth", [] { return PatchedSof(test::kSofWidth, 0); }, 32, Stage::kLoad},
    {"WidthAbove65500", [] { return PatchedSof(test::kSofWidth, 65501); }, 41, Stage::kLoad},
    {"HeightAbove65500", [] { return PatchedSof(test::kSofHeight, 65501); }, 41, Stage::kLoad},
    {"TwelveBitSamples", [] { return PatchedSof(test::kSofPrecision, 12); }, 15, Stage::kLoad},
    {"Lossless", [] { return WithFrameMarker(0xC3); }, 60, Stage::kLoad},
    {"Hierarchical", [] { return WithFrameMarker(0xC5); }, 60, Stage::kLoad},
    {"ElevenComponents", [] { return test::FrameWithComponents(11); }, 26, Stage::kLoad},
    // No colour space fits these; refused with libjpeg's code for an impossible conversion.
    {"TwoComponents", [] { return Unknown(2); }, 27, Stage::kLoad},
    {"FiveComponents", [] { return Unknown(5); }, 27, Stage::kLoad},
    {"TenComponents", [] { return Unknown(10); }, 27, Stage::kLoad},
    {"TwoComponentsHeaderOnly", [] { return test::FrameWithComponents(2); }, 27, Stage::kLoad},
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class RefusedFiles : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(RefusedFiles, FailWithLibjpegsCode) {
  const ErrorCase& c = GetParam();
  test::TempDir dir;
  const std::string path = dir.Write("file.jpg", c.make());
  TJPEGImage image;
  const std::string expected = "JPEG エラー #" + std::to_string(c.code);
  try {
    image.LoadFromFile(path);
    ASSERT_EQ(c.stage, Stage::kDecode) << "the header check passed";
    image.GetBitmap();
    FAIL() << "no error";
  } catch (const EJPEG& e) {
    EXPECT_EQ(e.Code(), c.code);
    EXPECT_EQ(e.Message(), expected);
  }
  EXPECT_FALSE(image.HasBitmap());
}

INSTANTIATE_TEST_SUITE_P(Load, RefusedFiles, ::testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(RefusedFiles, LargestAllowedSizePassesTheHeaderCheck) {
  TJPEGImage image;
  Bytes b = PatchedSof(test::kSofWidth, 65500);
  test::PutBigEndian16(b, test::FindMarker(b, test::kSof0) + test::kSofHeight, 65500);
  EXPECT_NO_THROW(image.LoadFromMemory(b));
  EXPECT_EQ(image.Data().StoredWidth, 65500);
  EXPECT_EQ(image.Data().StoredHeight, 65500);
}

TEST(RefusedFiles, FailedHeaderCheckStillReplacesThePreviousContent) {
  TJPEGImage image;
  image.LoadFromMemory(Good());
  image.GetBitmap();
  EXPECT_THROW(image.LoadFromMemory(kText), EJPEG);
  EXPECT_FALSE(image.HasBitmap());
  EXPECT_EQ(image.Data().Data, kText);
}

TEST(LibraryCodes, MatchTheClassicNumbering) {
  // The codes users see are those of the classic 6b message list; this libjpeg build must
  // number them the same way.
  struct Row {
    int actual;
    int classic;
  };
  const Row rows[] = {
      {JERR_ARITH_NOTIMPL, 1},       {JERR_BAD_PRECISION, 15},   {JERR_COMPONENT_COUNT, 26},
      {JERR_CONVERSION_NOTIMPL, 27}, {JERR_EMPTY_IMAGE, 32},     {JERR_IMAGE_TOO_BIG, 41},
      {JERR_INPUT_EMPTY, 42},        {JERR_NO_IMAGE, 51},        {JERR_NO_SOI, 53},
      {JERR_OUT_OF_MEMORY, 54},      {JERR_SOF_UNSUPPORTED, 60},
  };
  for (const Row& r : rows) EXPECT_EQ(r.actual, r.classic);
}

TEST(LibraryCodes, OutOfMemoryBecomesEOutOfMemory) {
  try {
    jpegio::ThrowJpegError(JERR_OUT_OF_MEMORY);
  } catch (const EOutOfMemory& e) {
    EXPECT_STREQ(e.what(), "メモリが足りません");
    return;
  } catch (...) {
  }
  ADD_FAILURE() << "not EOutOfMemory";
}

}  // namespace
}  // namespace venule
