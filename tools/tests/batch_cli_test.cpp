// venule-batch run as a child process, compared with the window's own load, detection and
// save path through the library.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <png.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support.h"
#include "venule/detection.h"
#include "venule/jpeg_image.h"
#include "venule/workspace.h"

namespace venule::batch {
namespace {

namespace fs = std::filesystem;
using test::FixtureJpeg;
using test::FixtureKind;
using test::ReadFile;
using test::RunBatch;
using test::TempDir;
using test::Tree;
using test::WriteFile;
using ::testing::HasSubstr;
using ::testing::Not;

// The window's road for one file: load command, detection command, save command.
Workspace WindowLoadAndDetect(const fs::path& in, const DetectionTexts& texts, bool coloring) {
  JPEGDefaults.PixelFormat = TJPEGPixelFormat::jf24Bit;
  Workspace ws;
  {
    TJPEGImage jpeg;
    TBitmap bmp;
    jpeg.LoadFromFile(in.string());
    jpeg.AssignTo(bmp);
    ws.Install(bmp);
  }
  RunDetection(ws, texts, coloring);
  return ws;
}

std::vector<std::uint8_t> WindowSave(Workspace& ws, const fs::path& to) {
  TJPEGImage jpeg;
  jpeg.Assign(ws.WorkingBitmap());
  jpeg.CompressionQuality = 100;
  jpeg.DIBNeeded();
  jpeg.Compress();
  jpeg.SaveToFile(to.string());
  return ReadFile(to);
}

struct ParamCase {
  std::vector<std::string> args;
  DetectionTexts texts;
  bool coloring = false;
};

std::vector<ParamCase> ParamCases() {
  std::vector<ParamCase> cases;
  cases.push_back({});  // the defaults
  ParamCase coloured;
  coloured.args = {"--coloring", "--r",
                   "0",          "--g",
                   "$FF",        "--b",
                   " 40",        "--cutoff",
                   "45",         "--amplification",
                   "1700",       "--lower-cutoff",
                   "-6"};
  coloured.texts = {"0", "$FF", " 40", "1700", "-6", "45"};
  coloured.coloring = true;
  cases.push_back(coloured);
  ParamCase wrapped;  // a colouring colour with bit 31 set: a system colour
  wrapped.args = {"--coloring", "--r", "-1", "--cutoff", "30"};
  wrapped.texts.edit1 = "-1";
  wrapped.texts.edit6 = "30";
  wrapped.coloring = true;
  cases.push_back(wrapped);
  return cases;
}

TEST(BatchJpeg, ResultIsByteIdenticalToTheWindowsLoadDetectSave) {
  TempDir t;
  // Sizes that are not multiples of the 16-pixel blocks, and a file with a capital name.
  WriteFile(t / "in/arm.jpg", FixtureJpeg(203, 117, FixtureKind::kColour, 3));
  WriteFile(t / "in/sub/Grey.JPG", FixtureJpeg(64, 33, FixtureKind::kGrey, 4));
  WriteFile(t / "in/sub/cmyk.jpeg", FixtureJpeg(48, 50, FixtureKind::kCmyk, 5));
  int n = 0;
  for (const ParamCase& pc : ParamCases()) {
    const fs::path out = t / ("out" + std::to_string(n++));
    std::vector<std::string> args = pc.args;
    args.insert(args.end(), {"in", "-o", out.string()});
    const test::RunResult r = RunBatch(args, t.path());
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* rel : {"arm.jpg", "sub/Grey.JPG", "sub/cmyk.jpeg"}) {
      Workspace ws = WindowLoadAndDetect(t / "in" / rel, pc.texts, pc.coloring);
      const std::vector<std::uint8_t> expected = WindowSave(ws, t / "window.jpg");
      const std::vector<std::uint8_t> got = ReadFile(out / rel);
      ASSERT_FALSE(expected.empty());
      EXPECT_TRUE(got == expected) << rel << " with case " << n - 1 << ": " << got.size()
                                   << " bytes against " << expected.size();
    }
  }
}

struct Png {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
  int channels = 0;  // as stored in the file, before any conversion
};

Png ReadPng(const fs::path& path) {
  Png png;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
    ADD_FAILURE() << "cannot read " << path << ": " << image.message;
    return png;
  }
  png.channels = static_cast<int>(PNG_IMAGE_SAMPLE_CHANNELS(image.format));
  image.format = PNG_FORMAT_RGB;
  png.width = static_cast<int>(image.width);
  png.height = static_cast<int>(image.height);
  png.rgb.resize(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, png.rgb.data(), 0, nullptr) == 0) {
    ADD_FAILURE() << "cannot decode " << path << ": " << image.message;
  }
  return png;
}

TEST(BatchPng, PixelsEqualTheDetectionResultExactly) {
  TempDir t;
  WriteFile(t / "in/arm.jpg", FixtureJpeg(131, 77, FixtureKind::kColour, 7));
  WriteFile(t / "in/grey.jpg", FixtureJpeg(40, 21, FixtureKind::kGrey, 8));
  WriteFile(t / "in/cmyk.jpg", FixtureJpeg(35, 36, FixtureKind::kCmyk, 9));
  int n = 0;
  for (const ParamCase& pc : ParamCases()) {
    const fs::path out = t / ("png" + std::to_string(n++));
    std::vector<std::string> args = pc.args;
    args.insert(args.end(), {"--format", "png", "in", "-o", out.string()});
    const test::RunResult r = RunBatch(args, t.path());
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* name : {"arm", "grey", "cmyk"}) {
      Workspace ws =
          WindowLoadAndDetect(t / "in" / (std::string(name) + ".jpg"), pc.texts, pc.coloring);
      const TBitmap& bmp = ws.WorkingBitmap();
      const Png png = ReadPng(out / (std::string(name) + ".png"));
      ASSERT_EQ(png.width, bmp.Width()) << name;
      ASSERT_EQ(png.height, bmp.Height()) << name;
      EXPECT_EQ(png.channels, 3) << name;
      int mismatches = 0;
      for (int y = 0; y < bmp.Height(); ++y) {
        for (int x = 0; x < bmp.Width(); ++x) {
          const TColor c = bmp.GetPixel(x, y);
          const std::uint8_t* p = &png.rgb[static_cast<std::size_t>((y * png.width + x) * 3)];
          if (p[0] != RedOf(c) || p[1] != GreenOf(c) || p[2] != BlueOf(c)) ++mismatches;
        }
      }
      EXPECT_EQ(mismatches, 0) << name << " with case " << n - 1;
    }
  }
}

TEST(BatchRun, OneAndTwoWorkersGiveIdenticalTrees) {
  TempDir t;
  for (int i = 0; i < 7; ++i) {
    const std::string dir = i % 3 == 0 ? "in/" : i % 3 == 1 ? "in/a/" : "in/a/b/";
    WriteFile(t / (dir + "p" + std::to_string(i) + ".jpg"),
              FixtureJpeg(40 + 9 * i, 30 + 5 * i, FixtureKind::kColour, 20u + i));
  }
  for (const char* format : {"jpeg", "png"}) {
    const auto one = RunBatch(
        {"--coloring", "--format", format, "--jobs", "1", "in", "-o", (t / "one").string()},
        t.path());
    const auto two = RunBatch(
        {"--coloring", "--format", format, "--jobs", "2", "in", "-o", (t / "two").string()},
        t.path());
    ASSERT_EQ(one.status, 0) << one.err;
    ASSERT_EQ(two.status, 0) << two.err;
    const auto a = Tree(t / "one");
    EXPECT_EQ(a.size(), 7u);
    EXPECT_TRUE(a == Tree(t / "two")) << format;
    fs::remove_all(t / "one");
    fs::remove_all(t / "two");
  }
}

TEST(BatchRun, BadOptionsTouchNothing) {
  TempDir t;
  WriteFile(t / "in/a.jpg", FixtureJpeg(20, 20));
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"--r", "12a"}, "''12a'' は整数ではありません\n"},
      {{"--cutoff", "80 "}, "''80 '' は整数ではありません\n"},
      {{"--amplification", ""}, "'''' は整数ではありません\n"},
      {{"--format", "gif"},
       "venule-batch: --format must be jpeg or png, not 'gif'\n"
       "Try 'venule-batch --help' for more information.\n"},
      {{"--jobs", "-2"},
       "venule-batch: --jobs must be a whole number of at least 1, not '-2'\n"
       "Try 'venule-batch --help' for more information.\n"},
      {{"--bogus"},
       "venule-batch: unrecognised option '--bogus'\n"
       "Try 'venule-batch --help' for more information.\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"in", "-o", "out"});
    const test::RunResult r = RunBatch(args, t.path());
    EXPECT_EQ(r.status, 2) << c.args[0];
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(t / "out")) << c.args[0];
  }
  const test::RunResult noOut = RunBatch({"in"}, t.path());
  EXPECT_EQ(noOut.status, 2);
  EXPECT_THAT(noOut.err, HasSubstr("no output folder"));
}

TEST(BatchRun, HelpAndVersionGoToStandardOutput) {
  TempDir t;
  const auto help = RunBatch({"--help"}, t.path());
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.out, HasSubstr("Usage: venule-batch [OPTION]... INPUT... -o OUTDIR"));
  EXPECT_EQ(help.err, "");
  const auto version = RunBatch({"--version"}, t.path());
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "venule-batch 1.0.0.0\n");
}

TEST(BatchRun, FailingFilesAreReportedAndTheOthersStillWritten) {
  TempDir t;
  WriteFile(t / "in/good1.jpg", FixtureJpeg(30, 20, FixtureKind::kColour, 1));
  WriteFile(t / "in/bad.jpg", {'n', 'o', 't', ' ', 'j', 'p', 'e', 'g'});
  WriteFile(t / "in/empty.jpg", {});
  std::vector<std::uint8_t> cut = FixtureJpeg(30, 20, FixtureKind::kColour, 2);
  cut.resize(cut.size() / 2);  // ends inside the tables
  WriteFile(t / "in/cut.jpg", cut);
  WriteFile(t / "in/z/good2.jpg", FixtureJpeg(25, 25, FixtureKind::kColour, 3));
  const auto r = RunBatch({"in", "missing.jpg", "-o", "out"}, t.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("venule-batch: in/bad.jpg: JPEG エラー #"));
  EXPECT_THAT(r.err, HasSubstr("venule-batch: in/empty.jpg: JPEG エラー #42\n"));
  EXPECT_THAT(r.err, HasSubstr("venule-batch: in/cut.jpg: JPEG エラー #"));
  EXPECT_THAT(r.err, HasSubstr("venule-batch: missing.jpg: ファイル " +
                               (t / "missing.jpg").string() + " は開けません。"));
  EXPECT_THAT(r.err, HasSubstr("2 written, 0 skipped, 4 failed"));
  EXPECT_THAT(r.err, Not(HasSubstr("\r")));
  const auto tree = Tree(t / "out");
  EXPECT_EQ(tree.size(), 2u);
  EXPECT_TRUE(tree.count("good1.jpg") && tree.count("z/good2.jpg"));
}

TEST(BatchRun, OutputFolderThatCannotBeCreated) {
  TempDir t;
  WriteFile(t / "in/a.jpg", FixtureJpeg(20, 20));
  WriteFile(t / "in/b.jpg", FixtureJpeg(20, 20));
  WriteFile(t / "blocker", {'x'});  // a file where a folder would have to be
  const auto r = RunBatch({"in", "-o", "blocker/out"}, t.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "venule-batch: ファイル \"" + (t / "blocker/out").string() +
                       "\" を作成できません。Not a directory\n");
  EXPECT_EQ(ReadFile(t / "blocker"), std::vector<std::uint8_t>{'x'});
}

TEST(BatchRun, SubfolderThatCannotBeCreatedFailsOnlyItsFiles) {
  TempDir t;
  WriteFile(t / "in/a.jpg", FixtureJpeg(20, 20));
  WriteFile(t / "in/sub/b.jpg", FixtureJpeg(20, 20));
  WriteFile(t / "out/sub", {'x'});
  const auto r = RunBatch({"in", "-o", "out"}, t.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("venule-batch: in/sub/b.jpg: ファイル \"" +
                               (t / "out/sub").string() + "\" を作成できません。"));
  EXPECT_TRUE(fs::exists(t / "out/a.jpg"));
}

TEST(BatchRun, ExistingResultsAreReplacedOnlyWithOverwrite) {
  TempDir t;
  WriteFile(t / "in/a.jpg", FixtureJpeg(20, 20, FixtureKind::kColour, 1));
  WriteFile(t / "in/b.jpg", FixtureJpeg(20, 20, FixtureKind::kColour, 2));
  const std::vector<std::uint8_t> old = {'o', 'l', 'd'};
  WriteFile(t / "out/a.jpg", old);
  const auto first = RunBatch({"in", "-o", "out"}, t.path());
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_THAT(first.err, HasSubstr("venule-batch: in/a.jpg: skipped, out/a.jpg already exists"));
  EXPECT_THAT(first.err, HasSubstr("1 written, 1 skipped, 0 failed"));
  EXPECT_EQ(ReadFile(t / "out/a.jpg"), old);
  EXPECT_TRUE(fs::exists(t / "out/b.jpg"));

  const auto second = RunBatch({"--overwrite", "in", "-o", "out"}, t.path());
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_THAT(second.err, HasSubstr("2 written, 0 skipped, 0 failed"));
  EXPECT_NE(ReadFile(t / "out/a.jpg"), old);
  // No temporary file is left beside the results.
  EXPECT_EQ(Tree(t / "out").size(), 2u);
}

TEST(BatchRun, NeverWritesOverAnInput) {
  TempDir t;
  const std::vector<std::uint8_t> a = FixtureJpeg(20, 20, FixtureKind::kColour, 1);
  WriteFile(t / "in/a.jpg", a);
  const auto r = RunBatch({"--overwrite", "in", "-o", "in"}, t.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("is an input file"));
  EXPECT_EQ(ReadFile(t / "in/a.jpg"), a);
  EXPECT_EQ(Tree(t / "in").size(), 1u);
}

TEST(BatchRun, ProgressBarOnATerminal) {
  TempDir t;
  for (int i = 0; i < 3; ++i) {
    WriteFile(t / ("in/p" + std::to_string(i) + ".jpg"), FixtureJpeg(30, 30));
  }
  WriteFile(t / "in/bad.jpg", {'x'});
  const auto r = test::RunBatchOnTerminal({"--jobs", "2", "in", "-o", "out"}, t.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("files/s"));
  EXPECT_THAT(r.err, HasSubstr("/4 files"));
  // A failure clears the bar's line before it is printed.
  EXPECT_THAT(r.err, HasSubstr("\r\033[Kvenule-batch: in/bad.jpg: JPEG エラー #"));
  EXPECT_THAT(r.err, HasSubstr("3 written, 0 skipped, 1 failed"));
  EXPECT_EQ(Tree(t / "out").size(), 3u);
}

}  // namespace
}  // namespace venule::batch
