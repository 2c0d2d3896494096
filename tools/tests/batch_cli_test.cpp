// venule-batch run as a child process, compared with the window's own load, detection and
// save path through the library.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support.h"
#include "venule/auto_gain.h"
#include "venule/detection.h"
#include "venule/emphasis.h"
#include "venule/jpeg_image.h"
#include "venule/workspace.h"

namespace venule::batch {
namespace {

namespace fs = std::filesystem;
using test::FixtureJpeg;
using test::FixtureKind;
using test::Png;
using test::ReadFile;
using test::ReadPng;
using test::RunBatch;
using test::TempDir;
using test::Tree;
using test::WriteFile;
using ::testing::HasSubstr;
using ::testing::Not;

// The window's road for one file: load command, detection command, save command.
Workspace WindowLoadAndDetect(const fs::path& in, const DetectionTexts& texts, bool coloring) {
  Workspace ws;
  ws.Install(LoadJpegFile(in.string()));
  RunDetection(ws, texts, coloring);
  return ws;
}

std::vector<std::uint8_t> WindowSave(Workspace& ws, const fs::path& to) {
  SaveJpegFile(ws.WorkingBitmap(), to.string(), 100);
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
  ParamCase colored;
  colored.args = {"--coloring", "--r",
                  "0",          "--g",
                  "$FF",        "--b",
                  " 40",        "--cutoff",
                  "45",         "--amplification",
                  "1700",       "--lower-cutoff",
                  "-6"};
  colored.texts = {"0", "$FF", " 40", "1700", "-6", "45"};
  colored.coloring = true;
  cases.push_back(colored);
  ParamCase wrapped;  // a colouring colour with bit 31 set: a system colour
  wrapped.args = {"--coloring", "--r", "-1", "--cutoff", "30"};
  wrapped.texts.rc = "-1";
  wrapped.texts.cutoff = "30";
  wrapped.coloring = true;
  cases.push_back(wrapped);
  return cases;
}

TEST(BatchJpeg, ResultIsByteIdenticalToTheWindowsLoadDetectSave) {
  TempDir t;
  // Sizes that are not multiples of the 16-pixel blocks, and a file with a capital name.
  WriteFile(t / "in/arm.jpg", FixtureJpeg(203, 117, FixtureKind::kColor, 3));
  WriteFile(t / "in/sub/Grey.JPG", FixtureJpeg(64, 33, FixtureKind::kGray, 4));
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

TEST(BatchPng, PixelsEqualTheDetectionResultExactly) {
  TempDir t;
  WriteFile(t / "in/arm.jpg", FixtureJpeg(131, 77, FixtureKind::kColor, 7));
  WriteFile(t / "in/grey.jpg", FixtureJpeg(40, 21, FixtureKind::kGray, 8));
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
      int mismatches = 0;
      bool colored = false;
      for (int y = 0; y < bmp.Height(); ++y) {
        for (int x = 0; x < bmp.Width(); ++x) {
          const TColor c = bmp.GetPixel(x, y);
          const std::uint8_t* p = &png.rgb[static_cast<std::size_t>((y * png.width + x) * 3)];
          if (p[0] != RedOf(c) || p[1] != GreenOf(c) || p[2] != BlueOf(c)) ++mismatches;
          colored = colored || RedOf(c) != GreenOf(c) || GreenOf(c) != BlueOf(c);
        }
      }
      EXPECT_EQ(mismatches, 0) << name << " with case " << n - 1;
      // A detection without colouring is all grey and stored as one channel.
      if (!pc.coloring) {
        EXPECT_FALSE(colored) << name;
      }
      EXPECT_EQ(png.channels, colored ? 3 : 1) << name << " with case " << n - 1;
    }
  }
}

TEST(BatchRun, OneAndTwoWorkersGiveIdenticalTrees) {
  TempDir t;
  for (int i = 0; i < 7; ++i) {
    const std::string dir = i % 3 == 0 ? "in/" : i % 3 == 1 ? "in/a/" : "in/a/b/";
    WriteFile(t / (dir + "p" + std::to_string(i) + ".jpg"),
              FixtureJpeg(40 + 9 * i, 30 + 5 * i, FixtureKind::kColor, 20u + i));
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
      {{"--r", "12a"},
       "venule-batch: --r: '12a' is not a whole number\n"
       "Try 'venule-batch --help' for more information.\n"},
      {{"--cutoff", "80 "},
       "venule-batch: --cutoff: '80 ' is not a whole number\n"
       "Try 'venule-batch --help' for more information.\n"},
      {{"--amplification", "12a"},
       "venule-batch: --amplification: '12a' is not a whole number\n"
       "Try 'venule-batch --help' for more information.\n"},
      {{"--amplification", ""},
       "venule-batch: --amplification: '' is not a whole number\n"
       "Try 'venule-batch --help' for more information.\n"},
      {{"--format", "gif"},
       "venule-batch: --format: must be jpeg or png, not 'gif'\n"
       "Try 'venule-batch --help' for more information.\n"},
      {{"--jobs", "-2"},
       "venule-batch: --jobs: must be a whole number of at least 1, not '-2'\n"
       "Try 'venule-batch --help' for more information.\n"},
      {{"--bogus"},
       "venule-batch: --bogus: unrecognised option\n"
       "Try 'venule-batch --help' for more information.\n"},
      {{"--shard", "3/3"},
       "venule-batch: --shard: must be K/N with whole numbers 0 <= K < N, or slurm; not '3/3'\n"
       "Try 'venule-batch --help' for more information.\n"},
      {{"--shard", "-1/2"},
       "venule-batch: --shard: must be K/N with whole numbers 0 <= K < N, or slurm; not '-1/2'\n"
       "Try 'venule-batch --help' for more information.\n"},
      {{"--method", "veins"},
       "venule-batch: --method: must be one of spread, hemoglobin, lines, not 'veins'\n"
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
  EXPECT_THAT(help.out, HasSubstr("--method NAME"));
  for (const EmphasisMethodInfo& info : EmphasisMethods()) {
    EXPECT_THAT(help.out, HasSubstr(std::string(info.name) + "  "));
    EXPECT_THAT(help.out, HasSubstr(info.summary));
  }
  EXPECT_EQ(help.err, "");
  const auto version = RunBatch({"--version"}, t.path());
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "venule-batch 1.0.0.0\n");
}

TEST(BatchRun, FailingFilesAreReportedAndTheOthersStillWritten) {
  TempDir t;
  WriteFile(t / "in/good1.jpg", FixtureJpeg(30, 20, FixtureKind::kColor, 1));
  WriteFile(t / "in/bad.jpg", {'n', 'o', 't', ' ', 'j', 'p', 'e', 'g'});
  WriteFile(t / "in/empty.jpg", {});
  std::vector<std::uint8_t> cut = FixtureJpeg(30, 20, FixtureKind::kColor, 2);
  cut.resize(cut.size() / 2);  // ends inside the tables
  WriteFile(t / "in/cut.jpg", cut);
  WriteFile(t / "in/z/good2.jpg", FixtureJpeg(25, 25, FixtureKind::kColor, 3));
  const auto r = RunBatch({"in", "missing.jpg", "-o", "out"}, t.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("venule-batch: in/bad.jpg: not a JPEG or HEIF file: it is text\n"));
  EXPECT_THAT(r.err, HasSubstr("venule-batch: in/empty.jpg: the file is empty\n"));
  EXPECT_THAT(r.err, HasSubstr("venule-batch: in/cut.jpg: cannot decode the JPEG data (libjpeg: "
                               "Invalid JPEG file structure: missing SOS marker)\n"));
  // The name as given, relative, and no blank at the end.
  EXPECT_THAT(r.err,
              HasSubstr("venule-batch: missing.jpg: cannot open: No such file or directory\n"));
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
  EXPECT_EQ(r.err, "venule-batch: blocker/out: cannot create the output folder: Not a directory\n");
  EXPECT_EQ(ReadFile(t / "blocker"), std::vector<std::uint8_t>{'x'});
}

TEST(BatchRun, SubfolderThatCannotBeCreatedFailsOnlyItsFiles) {
  TempDir t;
  WriteFile(t / "in/a.jpg", FixtureJpeg(20, 20));
  WriteFile(t / "in/sub/b.jpg", FixtureJpeg(20, 20));
  WriteFile(t / "out/sub", {'x'});
  const auto r = RunBatch({"in", "-o", "out"}, t.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err,
              HasSubstr("venule-batch: in/sub/b.jpg: cannot create out/sub: Not a directory\n"));
  EXPECT_TRUE(fs::exists(t / "out/a.jpg"));
}

// The run's jobs share one memory budget. Under a data-segment limit (ulimit -d), whose
// quarter becomes the allocation limit, there is room for one of these large photos at a
// time (two pictures exceed the limit), and six of them at --jobs 6 are all written, one
// after another; a seventh, whose picture alone exceeds the limit, waits to run alone and
// fails with the usual message, and the run still ends. When each job had the whole limit
// to itself, the six ran at once and several ran out of memory.
TEST(BatchRun, JobsShareOneMemoryBudgetAndLoseNoLargePhoto) {
  if (::venule::test::kNoAddressSpaceCap) {
    GTEST_SKIP() << "the sanitizer's shadow memory counts against a data-segment limit too";
  }
  constexpr int kDataKiB = 300000;  // an allocation limit of 73 MiB
  TempDir t;
  ::venule::test::EncodeRecipe large;
  large.width = 4000;  // 46 MiB a picture
  large.height = 4000;
  const std::vector<std::uint8_t> photo = ::venule::test::Encode(large);
  for (int i = 0; i < 6; ++i) WriteFile(t / "in" / (std::to_string(i) + ".jpg"), photo);
  ::venule::test::EncodeRecipe huge;
  huge.width = 6000;  // 77 MiB
  huge.height = 4500;
  WriteFile(t / "in/huge.jpg", ::venule::test::Encode(huge));
  const auto r = test::RunShell(
      "ulimit -d " + std::to_string(kDataKiB) + " && exec \"$VENULE_BATCH\" --jobs 6 in -o out",
      t.path());
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err.find("venule-batch: in/huge.jpg: not enough memory for this picture\n"), 0u)
      << r.err;
  EXPECT_THAT(r.err, HasSubstr("6 written, 0 skipped, 1 failed"));
  const auto tree = Tree(t / "out");
  EXPECT_EQ(tree.size(), 6u);
  for (const auto& [name, bytes] : tree) EXPECT_GT(bytes.size(), 100000u) << name;
}

TEST(BatchRun, ExistingResultsAreReplacedOnlyWithOverwrite) {
  TempDir t;
  WriteFile(t / "in/a.jpg", FixtureJpeg(20, 20, FixtureKind::kColor, 1));
  WriteFile(t / "in/b.jpg", FixtureJpeg(20, 20, FixtureKind::kColor, 2));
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

// A 250-byte name is legal; the result's temporary name with its suffix would not be.
TEST(BatchRun, LongestLegalNameGetsItsResult) {
  TempDir t;
  const std::string name = std::string(246, 'n') + ".jpg";
  WriteFile(t / "in" / name, FixtureJpeg(20, 20, FixtureKind::kColor, 1));
  const auto r = RunBatch({"in", "-o", "out"}, t.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("1 written, 0 skipped, 0 failed"));
  const auto tree = Tree(t / "out");
  ASSERT_EQ(tree.size(), 1u);
  EXPECT_EQ(tree.begin()->first, name);
}

TEST(BatchRun, NeverWritesOverAnInput) {
  TempDir t;
  const std::vector<std::uint8_t> a = FixtureJpeg(20, 20, FixtureKind::kColor, 1);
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
  EXPECT_THAT(r.err, HasSubstr("\r\033[Kvenule-batch: in/bad.jpg: not a JPEG or HEIF file"));
  EXPECT_THAT(r.err, HasSubstr("3 written, 0 skipped, 1 failed"));
  EXPECT_EQ(Tree(t / "out").size(), 3u);
}

// ---- Collections: names on a terminal, lists from a pipe, the report, automatic gain ----

struct ShownName {
  std::string name;   // below in/
  std::string shown;  // in/NAME as `ls --quoting-style=shell-escape` shows it
};

TEST(BatchNames, EveryMessageIsOneLineWithTheNameShellQuoted) {
  TempDir t;
  // In byte order, the order in which the folder is walked.
  const std::vector<ShownName> names = {
      {"bad plain.jpg", "'in/bad plain.jpg'"},
      {"evil\033[31mRED\033[0m\nline2.jpg",
       "'in/evil'$'\\033''[31mRED'$'\\033''[0m'$'\\n''line2.jpg'"},
      {"tab\there.jpg", "'in/tab'$'\\t''here.jpg'"},
      {"x\xff\xfe.jpg", "'in/x'$'\\377\\376''.jpg'"},
  };
  std::string lines;
  for (const ShownName& n : names) {
    WriteFile(t / "in" / n.name, {'x'});  // not a JPEG: every one fails
    lines += "venule-batch: " + n.shown + ": not a JPEG or HEIF file: it is text\n";
  }
  const auto piped = RunBatch({"--jobs", "1", "in", "-o", "out"}, t.path());
  EXPECT_EQ(piped.status, 1);
  EXPECT_EQ(piped.err.substr(0, lines.size()), lines);
  EXPECT_THAT(piped.err.substr(lines.size()),
              ::testing::StartsWith("venule-batch: 0 written, 0 skipped, 4 failed in "));
  EXPECT_EQ(std::count(piped.err.begin(), piped.err.end(), '\n'), 5);

  const auto terminal = test::RunBatchOnTerminal({"--jobs", "1", "in", "-o", "out"}, t.path());
  EXPECT_EQ(terminal.status, 1);
  for (const ShownName& n : names) EXPECT_THAT(terminal.err, HasSubstr(n.shown));
  // The names' own escape sequences and bytes never reach the terminal, nor split a line.
  EXPECT_THAT(terminal.err, Not(HasSubstr("\033[31m")));
  EXPECT_THAT(terminal.err, Not(HasSubstr("\xff")));
  EXPECT_THAT(terminal.err, Not(HasSubstr("\nline2.jpg")));
}

// Four photos, two below a folder whose name has a space, one with a space in its name.
void WriteCollection(const TempDir& t) {
  WriteFile(t / "photos/a.jpg", FixtureJpeg(31, 22, FixtureKind::kColor, 41));
  WriteFile(t / "photos/x y/z z.jpg", FixtureJpeg(26, 19, FixtureKind::kColor, 42));
  WriteFile(t / "photos/x y/deep/B.JPEG", FixtureJpeg(20, 28, FixtureKind::kColor, 43));
  WriteFile(t / "photos/q,\"uoted\".jpg", FixtureJpeg(18, 18, FixtureKind::kColor, 44));
}

TEST(BatchFileList, FindPrint0PipedInGivesTheResultsOfTheSameFilesAsArguments) {
  TempDir t;
  WriteCollection(t);
  const auto args = RunBatch({"--coloring", "photos", "-o", "byargs"}, t.path());
  ASSERT_EQ(args.status, 0) << args.err;
  const auto byArgs = Tree(t / "byargs");
  ASSERT_EQ(byArgs.size(), 4u);
  // The same photos through a real pipe, through a list file with a folder and a duplicate
  // and no final NUL, and with the names as find prints them from ".".
  const std::vector<std::string> scripts = {
      "find photos -iname '*.jpg' -print0 -o -iname '*.jpeg' -print0 | "
      "\"$VENULE_BATCH\" --coloring --files0-from=- -o out",
      "printf 'photos/x y\\0photos/a.jpg\\0photos/q,\"uoted\".jpg\\0photos/a.jpg' > list && "
      "\"$VENULE_BATCH\" --coloring --files0-from=list -o out",
      "find . -path ./byargs -prune -o -type f -name '*.*' -print0 | "
      "\"$VENULE_BATCH\" --coloring --files0-from=- -o out",
  };
  for (const std::string& script : scripts) {
    const auto r = test::RunShell(script, t.path());
    EXPECT_EQ(r.status, 0) << script << "\n" << r.err;
    EXPECT_THAT(r.err, HasSubstr("4 written, 0 skipped, 0 failed")) << script;
    EXPECT_TRUE(Tree(t / "out/photos") == byArgs) << script;
    EXPECT_EQ(Tree(t / "out").size(), 4u) << script;
    fs::remove_all(t / "out");
  }
}

TEST(BatchFileList, BadListsGiveOneLineEachAndNeverWriteOutsideTheOutputFolder) {
  struct Case {
    std::string script;
    int status;
    std::vector<std::string> lines;  // each must appear whole on stderr
    std::size_t written;
  };
  const std::vector<Case> cases = {
      {"\"$VENULE_BATCH\" --files0-from=missing.list -o out",
       2,
       {"venule-batch: missing.list: cannot read the list: No such file or directory\n"},
       0},
      {"printf 'photos/a.jpg\\0\\0/tmp/abs.jpg\\0../photos/a.jpg\\0photos/../photos/a.jpg\\0"
       "notes.txt\\0out/old.jpg\\0' | \"$VENULE_BATCH\" --files0-from=- -o out",
       1,
       {"venule-batch: -:2: invalid zero-length file name\n",
        "venule-batch: /tmp/abs.jpg: not processed: an absolute name would put its result "
        "outside the output folder\n",
        "venule-batch: ../photos/a.jpg: not processed: a name with a '..' component could put "
        "its result outside the output folder\n",
        "venule-batch: photos/../photos/a.jpg: not processed: a name with a '..' component "
        "could put its result outside the output folder\n",
        "venule-batch: notes.txt: not a JPEG or HEIF file: it is text\n",
        "venule-batch: out/old.jpg: not processed: it lies inside the output folder\n",
        "venule-batch: 1 written, 0 skipped, 6 failed in "},
       1},
      // The writer stops in the middle of a name: the part that came is a name of its own.
      {"(printf 'photos/a.jpg\\0photos/x'; exit 0) | \"$VENULE_BATCH\" --files0-from=- -o out",
       1,
       {"venule-batch: photos/x: cannot open: No such file or directory\n",
        "venule-batch: 1 written, 0 skipped, 1 failed in "},
       1},
  };
  for (const Case& c : cases) {
    TempDir t;
    WriteFile(t / "photos/a.jpg", FixtureJpeg(20, 20));
    WriteFile(t / "notes.txt", {'h', 'i'});
    WriteFile(t / "out/old.jpg", {'o', 'l', 'd'});
    const auto before = Tree(t.path());
    const auto r = test::RunShell(c.script, t.path());
    EXPECT_EQ(r.status, c.status) << c.script << "\n" << r.err;
    for (const std::string& line : c.lines) EXPECT_THAT(r.err, HasSubstr(line)) << c.script;
    auto after = Tree(t.path());
    EXPECT_EQ(Tree(t / "out").size(), 1 + c.written) << c.script;
    for (const auto& [name, bytes] : before) EXPECT_EQ(after[name], bytes) << name;
    std::size_t outside = 0;
    for (const auto& [name, bytes] : after) outside += name.rfind("out/", 0) != 0;
    EXPECT_EQ(outside, before.size() - 1) << c.script;  // nothing new outside out/
  }
}

// The rows of a CSV file as Python's csv module reads them (bytes that are not UTF-8 kept).
std::vector<std::vector<std::string>> ReadCsv(const TempDir& t, const fs::path& csv) {
  const std::string reader =
      "import csv, sys\n"
      "with open(sys.argv[1], newline='', encoding='utf-8', errors='surrogateescape') as f:\n"
      "    rows = list(csv.reader(f, strict=True))\n"
      "text = '\\x1e'.join('\\x1f'.join(r) for r in rows)\n"
      "sys.stdout.buffer.write(text.encode('utf-8', 'surrogateescape'))\n";
  WriteFile(t / "csv_reader.py", {reader.begin(), reader.end()});
  const auto r = test::RunShell("python3 csv_reader.py '" + csv.string() + "'", t.path());
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::vector<std::string>> rows(1);
  std::string field;
  for (const char ch : r.out) {
    if (ch == '\x1f' || ch == '\x1e') {
      rows.back().push_back(field);
      field.clear();
      if (ch == '\x1e') rows.emplace_back();
    } else {
      field += ch;
    }
  }
  rows.back().push_back(field);
  return rows;
}

TEST(BatchReport, OneRowPerInputReadableByACsvReader) {
  TempDir t;
  WriteFile(t / "in/good, \"one\".jpg", FixtureJpeg(33, 21, FixtureKind::kColor, 51));
  WriteFile(t / "in/line\nbreak.jpg", FixtureJpeg(17, 12, FixtureKind::kColor, 52));
  WriteFile(t / "in/bad\xff.jpg", {'x'});
  WriteFile(t / "in/kept.jpg", FixtureJpeg(20, 20, FixtureKind::kColor, 53));
  WriteFile(t / "out/kept.jpg", {'o', 'l', 'd'});
  for (const std::string& to : {std::string("report.csv"), std::string("-")}) {
    const auto r = RunBatch({"--report", to, "--amplification", "1500", "--lower-cutoff", "4",
                             "--jobs", "2", "in", "-o", "out"},
                            t.path());
    EXPECT_EQ(r.status, 1) << r.err;
    const fs::path csv = t / "read.csv";
    if (to == "-") {
      WriteFile(csv, {r.out.begin(), r.out.end()});
    } else {
      EXPECT_EQ(r.out, "");
      fs::copy_file(t / to, csv, fs::copy_options::overwrite_existing);
    }
    auto rows = ReadCsv(t, csv);
    ASSERT_EQ(rows.size(), 5u) << to;
    EXPECT_EQ(rows[0],
              (std::vector<std::string>{"input", "output", "outcome", "message", "width", "height",
                                        "amplification", "lower_cutoff", "method"}));
    std::sort(rows.begin() + 1, rows.end());  // rows come as files finish
    const bool second = to == "-";            // finds the first run's results
    const std::vector<std::vector<std::string>> expected = {
        {"in/bad\xff.jpg", "out/bad\xff.jpg", "failed", "not a JPEG or HEIF file: it is text", "",
         "", "", "", "spread"},
        second
            ? std::vector<std::string>{"in/good, \"one\".jpg", "out/good, \"one\".jpg", "skipped",
                                       "'out/good, \"one\".jpg' already exists (--overwrite "
                                       "replaces it)",
                                       "", "", "", "", "spread"}
            : std::vector<std::string>{"in/good, \"one\".jpg", "out/good, \"one\".jpg", "written",
                                       "", "33", "21", "1500", "4", "spread"},
        {"in/kept.jpg", "out/kept.jpg", "skipped",
         "out/kept.jpg already exists (--overwrite replaces it)", "", "", "", "", "spread"},
        second ? std::vector<std::string>{"in/line\nbreak.jpg", "out/line\nbreak.jpg", "skipped",
                                          "'out/line'$'\\n''break.jpg' already exists "
                                          "(--overwrite replaces it)",
                                          "", "", "", "", "spread"}
               : std::vector<std::string>{"in/line\nbreak.jpg", "out/line\nbreak.jpg", "written",
                                          "", "17", "12", "1500", "4", "spread"},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(rows[i + 1], expected[i]) << to << " row " << i;
    }
  }
}

// Results are synced to disk many at a time and reported only once they are: killed at
// any moment, every result the report names as written is there, whole.
TEST(BatchReport, AKillAtAnyMomentLeavesEveryResultTheReportNamesWhole) {
  TempDir t;
  constexpr int kPhotos = 40;
  for (int i = 0; i < kPhotos; ++i) {
    WriteFile(t / ("in/p" + std::to_string(i) + ".jpg"),
              FixtureJpeg(400, 300, FixtureKind::kColor, 300u + static_cast<std::uint32_t>(i)));
  }
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(RunBatch({"--jobs", "3", "in", "-o", "ref"}, t.path()).status, 0);
  const double whole =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  int interrupted = 0;
  int reportedWritten = 0;
  for (int k = 0; k < 10; ++k) {
    const std::string out = "out" + std::to_string(k);
    const std::string csv = "r" + std::to_string(k) + ".csv";
    const double delay = whole * (0.05 + 0.1 * k);
    const auto r = test::RunShell("\"$VENULE_BATCH\" --jobs 3 --report " + csv + " in -o " + out +
                                      " 2>/dev/null & p=$!; sleep " + std::to_string(delay) +
                                      "; kill -KILL $p 2>/dev/null; wait $p; exit 0",
                                  t.path());
    ASSERT_EQ(r.status, 0) << r.err;
    int written = 0;
    if (!fs::exists(t / csv)) {  // killed before the report was opened
      ++interrupted;
      continue;
    }
    const auto rows = ReadCsv(t, t / csv);
    for (std::size_t i = 1; i < rows.size(); ++i) {
      if (rows[i].size() < 3 || rows[i][2] != "written") continue;
      ++written;
      const fs::path name = fs::path(rows[i][1]).filename();
      EXPECT_TRUE(ReadFile(t / out / name) == ReadFile(t / "ref" / name)) << out << "/" << name;
    }
    reportedWritten += written;
    interrupted += written < kPhotos ? 1 : 0;
  }
  // Otherwise the kills missed the run and the test showed nothing.
  EXPECT_GT(reportedWritten, 0);
  EXPECT_GT(interrupted, 0);
}

// A crash at the sync of the data leaves no result under its name (the data may not be on
// disk); one at the sync of the new names leaves none reported (the names may not last).
TEST(BatchReport, ACrashAtEitherSyncLeavesNothingReportedThatMayBeLost) {
  TempDir t;
  for (int i = 0; i < 6; ++i) {
    WriteFile(t / ("in/p" + std::to_string(i) + ".jpg"),
              FixtureJpeg(60, 40, FixtureKind::kColor, 400u + static_cast<std::uint32_t>(i)));
  }
  ASSERT_EQ(RunBatch({"in", "-o", "ref"}, t.path()).status, 0);
  for (const int sync : {1, 2}) {
    const std::string out = "out" + std::to_string(sync);
    const std::string csv = "r" + std::to_string(sync) + ".csv";
    // Sanitizer runtimes ask to be loaded first; the preloaded library calls none of them.
    const auto r = test::RunShell(
        "LD_PRELOAD=" VENULE_KILL_AT_SYNC " VENULE_KILL_AT_SYNCFS=" + std::to_string(sync) +
            " ASAN_OPTIONS=$ASAN_OPTIONS:verify_asan_link_order=0"
            " \"$VENULE_BATCH\" --jobs 1 --report " +
            csv + " in -o " + out + "; echo $?",
        t.path());
    EXPECT_EQ(r.out, "137\n") << "not killed at sync " << sync << ": " << r.err;
    const auto rows = ReadCsv(t, t / csv);
    EXPECT_EQ(rows.size(), 1u) << "rows reported before sync " << sync << " of the names";
    int placed = 0;
    for (const auto& [name, bytes] : test::Tree(t / out)) {
      if (name.front() == '.') continue;  // a temporary file, which the kill left behind
      ++placed;
      EXPECT_EQ(sync, 2) << name << " under its name before its data were synced";
      EXPECT_TRUE(bytes == ReadFile(t / "ref" / name)) << name;
    }
    // Killed at the names' sync, the names were there to sync.
    if (sync == 2) {
      EXPECT_GT(placed, 0);
    }
  }
}

TEST(BatchReport, ReportThatCannotBeWrittenStopsBeforeAnyPhotoIsRead) {
  TempDir t;
  WriteFile(t / "in/a.jpg", FixtureJpeg(20, 20));
  const auto a = ReadFile(t / "in/a.jpg");
  fs::create_directories(t / "folder");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"nowhere/r.csv",
       "venule-batch: nowhere/r.csv: cannot write the report: No such file or directory\n"},
      {"folder", "venule-batch: folder: cannot write the report: Is a directory\n"},
      {"in/a.jpg",
       "venule-batch: in/a.jpg: the report would be an input or a result of this run\n"},
      {"out/a.jpg",
       "venule-batch: out/a.jpg: the report would be an input or a result of this run\n"},
  };
  for (const auto& [report, message] : cases) {
    const auto r = RunBatch({"--report", report, "in", "-o", "out"}, t.path());
    EXPECT_EQ(r.status, 2) << report;
    EXPECT_EQ(r.err, message);
    EXPECT_FALSE(fs::exists(t / "out")) << report;
    EXPECT_FALSE(fs::exists(t / "nowhere")) << report;
    EXPECT_EQ(ReadFile(t / "in/a.jpg"), a) << report;
  }
}

// A photo whose colour spread ranges over about 2 * 90 * contrast: red and blue pulled
// apart by a ramp with noise, green in between.
std::vector<std::uint8_t> ContrastJpeg(int width, int height, double contrast, std::uint32_t seed) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(width * height * 3));
  std::uint32_t state = seed;
  for (std::size_t i = 0; i < px.size(); i += 3) {
    state = state * 1664525u + 1013904223u;
    const int x = static_cast<int>(i / 3 % static_cast<std::size_t>(width));
    const double spread = contrast * (90.0 * x / width + static_cast<double>(state >> 28));
    px[i] = static_cast<std::uint8_t>(std::clamp(128 + spread / 2, 0.0, 255.0));
    px[i + 1] = 128;
    px[i + 2] = static_cast<std::uint8_t>(std::clamp(128 - spread / 2, 0.0, 255.0));
  }
  ::venule::test::EncodeRecipe recipe;
  recipe.width = width;
  recipe.height = height;
  recipe.quality = 95;
  recipe.sample = [&px, width](int x, int y, int c) {
    return px[static_cast<std::size_t>((y * width + x) * 3 + c)];
  };
  return ::venule::test::Encode(recipe);
}

TEST(BatchAutoGain, ReportedPairGivesTheWindowsPictureAndSaturatesBothEnds) {
  TempDir t;
  WriteFile(t / "in/low.jpg", ContrastJpeg(97, 61, 0.3, 61));
  WriteFile(t / "in/mid.jpg", ContrastJpeg(80, 80, 1.0, 62));
  WriteFile(t / "in/high.jpg", ContrastJpeg(64, 90, 2.6, 63));
  WriteFile(t / "in/grey.jpg", FixtureJpeg(40, 30, FixtureKind::kGray, 64));
  const auto png =
      RunBatch({"--auto", "--format", "png", "--report", "png.csv", "in", "-o", "png"}, t.path());
  ASSERT_EQ(png.status, 0) << png.err;
  EXPECT_THAT(png.err, HasSubstr("venule-batch: in/grey.jpg: --auto: the colour spread is 0 at "
                                 "both ends; amplification 1000 and lower cut-off 0 kept\n"));
  const auto jpg =
      RunBatch({"--auto", "--coloring", "--report", "jpg.csv", "in", "-o", "jpg"}, t.path());
  ASSERT_EQ(jpg.status, 0) << jpg.err;

  std::set<std::int32_t> amplifications;
  for (const auto& row : ReadCsv(t, t / "png.csv")) {
    if (row[0] == "input") continue;
    const std::string name = fs::path(row[0]).stem().string();
    const std::int32_t a = std::stoi(row[6]);
    const std::int32_t c = std::stoi(row[7]);
    amplifications.insert(a);

    // The per-pixel model fed with the reported pair, on the window's own decoding.
    Workspace original = WindowLoadAndDetect(t / row[0], {"255", "0", "0", "0", "0", "80"}, false);
    original.Restore();
    const TBitmap& bmp = original.WorkingBitmap();
    const Png got = ReadPng(t / "png" / (name + ".png"));
    ASSERT_EQ(got.width, bmp.Width());
    std::vector<int> spreads;
    int mismatches = 0, zeros = 0, whites = 0;
    for (int y = 0; y < bmp.Height(); ++y) {
      for (int x = 0; x < bmp.Width(); ++x) {
        const TColor px = bmp.GetPixel(x, y);
        const int r = RedOf(px), g = GreenOf(px), b = BlueOf(px);
        spreads.push_back(std::abs(r - g) + std::abs(g - b) + std::abs(b - r));
        const int level = EmphasisLevel(r, g, b, a, c);
        const std::uint8_t* p = &got.rgb[static_cast<std::size_t>((y * got.width + x) * 3)];
        if (p[0] != level || p[1] != level || p[2] != level) ++mismatches;
        zeros += level == 0;
        whites += level == 255;
      }
    }
    EXPECT_EQ(mismatches, 0) << name;

    // The rule: the (k+1)-th lowest and highest spreads, k = 0.35 % of the pixels.
    std::sort(spreads.begin(), spreads.end());
    const std::size_t n = spreads.size();
    const std::size_t k = n * 35 / 10000;
    const int lo = spreads[k];
    const int hi = spreads[n - 1 - k];
    if (name == "grey") {
      EXPECT_EQ(lo, hi);
      EXPECT_EQ(a, 1000);
      EXPECT_EQ(c, 0);
      EXPECT_THAT(row[3], HasSubstr("kept"));
      continue;
    }
    EXPECT_EQ(c, lo) << name;
    EXPECT_EQ(a, (510000 + (hi - lo) - 1) / (hi - lo)) << name;
    EXPECT_GT(zeros, static_cast<int>(n * 35 / 10000)) << name;
    EXPECT_GT(whites, static_cast<int>(n * 35 / 10000)) << name;
    EXPECT_EQ(row[3], "") << name;

    // Typing the pair into the window gives the same file.
    Workspace typed = WindowLoadAndDetect(
        t / row[0], {"255", "0", "0", std::to_string(a), std::to_string(c), "80"}, true);
    EXPECT_TRUE(WindowSave(typed, t / "window.jpg") == ReadFile(t / "jpg" / (name + ".jpg")))
        << name;
  }
  EXPECT_EQ(amplifications.size(), 4u);  // four photos, four different gains
}

// A report's header, then its rows sorted (they come as files finish), with the output
// folder outdir taken off the results' names.
std::vector<std::vector<std::string>> SortedRows(const TempDir& t, const std::string& csv,
                                                 const std::string& outdir) {
  auto rows = ReadCsv(t, t / csv);
  for (auto& row : rows) {
    if (row.size() > 1 && row[1].rfind(outdir, 0) == 0) row[1] = row[1].substr(outdir.size());
  }
  if (!rows.empty()) std::sort(rows.begin() + 1, rows.end());
  return rows;
}

TEST(BatchShard, SharesTogetherWriteTheWholeRunsResultsAndTheirReportsJoinIntoItsReport) {
  TempDir t;
  const std::vector<std::string> names = {"a b.jpg",   "é/c.jpg", "line\nbreak.jpg",
                                          "d/e/f.jpg", "g.JPEG",  "h,i.jpg",
                                          "j.jpg",     "k/l.jpg", "bad.jpg"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    WriteFile(t / "in" / names[i],
              names[i] == "bad.jpg"
                  ? std::vector<std::uint8_t>{'n', 'o'}
                  : FixtureJpeg(24 + 3 * static_cast<int>(i), 20, FixtureKind::kColor,
                                70u + static_cast<std::uint32_t>(i)));
  }
  const auto whole = RunBatch({"--report", "whole.csv", "in", "-o", "whole"}, t.path());
  ASSERT_EQ(whole.status, 1) << whole.err;
  int failedShares = 0;
  for (int k = 0; k < 3; ++k) {
    const auto share = RunBatch({"--shard", std::to_string(k) + "/3", "--report",
                                 "share" + std::to_string(k) + ".csv", "in", "-o", "shares"},
                                t.path());
    ASSERT_NE(share.status, 2) << share.err;
    failedShares += share.status;
  }
  EXPECT_EQ(failedShares, 1);  // only the share with bad.jpg
  EXPECT_EQ(Tree(t / "whole").size(), names.size() - 1);
  EXPECT_TRUE(Tree(t / "whole") == Tree(t / "shares"));

  // Joined as docs/cluster.md says: one header, then every share's rows.
  const auto joined = test::RunShell("awk 'NR == 1 || FNR > 1' share*.csv >joined.csv", t.path());
  ASSERT_EQ(joined.status, 0) << joined.err;
  EXPECT_EQ(SortedRows(t, "joined.csv", "shares/"), SortedRows(t, "whole.csv", "whole/"));

  // A Slurm array task takes the same share as K/N: task 7 of --array=6-8 is share 1/3.
  const auto slurm = test::RunShell(
      "SLURM_ARRAY_TASK_ID=7 SLURM_ARRAY_TASK_MIN=6 SLURM_ARRAY_TASK_MAX=8 "
      "SLURM_ARRAY_TASK_STEP=1 SLURM_ARRAY_TASK_COUNT=3 \"$VENULE_BATCH\" --shard slurm "
      "--report slurm.csv in -o slurm",
      t.path());
  const auto one = RunBatch({"--shard", "1/3", "--report", "one.csv", "in", "-o", "one"}, t.path());
  EXPECT_EQ(slurm.status, one.status) << slurm.err;
  EXPECT_FALSE(Tree(t / "one").empty());
  EXPECT_TRUE(Tree(t / "slurm") == Tree(t / "one"));
  EXPECT_EQ(SortedRows(t, "slurm.csv", "slurm/"), SortedRows(t, "one.csv", "one/"));
}

// The library's picture for a method with the pair chosen by --auto from its own values.
TBitmap LibraryDetect(const fs::path& in, EmphasisMethod method, bool coloring, std::int32_t& a,
                      std::int32_t& c) {
  TBitmap bmp = LoadJpegFile(in.string());
  DetectionParams p;
  p.coloring = coloring;
  const Gain gain = AutoGain(bmp, method, p.a, p.c);
  a = p.a = gain.a;
  c = p.c = gain.c;
  Detect(bmp, p, method);
  return bmp;
}

TEST(BatchMethod, EveryMethodWithAutoInBothFormatsAndTheReport) {
  TempDir t;
  WriteFile(t / "in/arm.jpg", FixtureJpeg(131, 77, FixtureKind::kColor, 71));
  WriteFile(t / "in/cmyk.jpg", FixtureJpeg(48, 50, FixtureKind::kCmyk, 72));
  for (const EmphasisMethodInfo& info : EmphasisMethods()) {
    const std::string name = info.name;
    const auto png = RunBatch({"--method", name, "--auto", "--format", "png", "--report",
                               name + ".csv", "in", "-o", name + "-png"},
                              t.path());
    ASSERT_EQ(png.status, 0) << name << ": " << png.err;
    const auto jpg =
        RunBatch({"--method", name, "--auto", "--coloring", "in", "-o", name + "-jpg"}, t.path());
    ASSERT_EQ(jpg.status, 0) << name << ": " << jpg.err;
    const auto rows = ReadCsv(t, t / (name + ".csv"));
    ASSERT_EQ(rows.size(), 3u) << name;
    for (std::size_t i = 1; i < rows.size(); ++i) {
      const std::vector<std::string>& row = rows[i];
      ASSERT_EQ(row.size(), 9u);
      EXPECT_EQ(row[2], "written") << name;
      EXPECT_EQ(row[8], name);
      const std::string stem = fs::path(row[0]).stem().string();
      std::int32_t a = 0;
      std::int32_t c = 0;
      const TBitmap expected = LibraryDetect(t / row[0], info.method, false, a, c);
      EXPECT_EQ(row[6], std::to_string(a)) << name << " " << stem;
      EXPECT_EQ(row[7], std::to_string(c)) << name << " " << stem;
      const Png got = ReadPng(t / (name + "-png") / (stem + ".png"));
      ASSERT_EQ(got.width, expected.Width());
      int mismatches = 0;
      for (int y = 0; y < expected.Height(); ++y) {
        for (int x = 0; x < expected.Width(); ++x) {
          const TColor px = expected.GetPixel(x, y);
          const std::uint8_t* p = &got.rgb[static_cast<std::size_t>((y * got.width + x) * 3)];
          if (p[0] != RedOf(px) || p[1] != GreenOf(px) || p[2] != BlueOf(px)) ++mismatches;
        }
      }
      EXPECT_EQ(mismatches, 0) << name << " " << stem;
      // The JPEG is the library's coloured picture through the window's encoder.
      const TBitmap colored = LibraryDetect(t / row[0], info.method, true, a, c);
      EXPECT_TRUE(EncodeJpeg(colored, 100) == ReadFile(t / (name + "-jpg") / (stem + ".jpg")))
          << name << " " << stem;
    }
  }
  // The spread by name is the default, byte for byte.
  const auto plain = RunBatch({"--auto", "in", "-o", "plain"}, t.path());
  ASSERT_EQ(plain.status, 0) << plain.err;
  const auto named = RunBatch({"--auto", "--method", "spread", "in", "-o", "named"}, t.path());
  ASSERT_EQ(named.status, 0) << named.err;
  EXPECT_TRUE(Tree(t / "plain") == Tree(t / "named"));
}

TEST(BatchMethod, GreyPhotoUnderAColourMethodFailsAloneAndWritesNothing) {
  TempDir t;
  WriteFile(t / "in/arm.jpg", FixtureJpeg(60, 40, FixtureKind::kColor, 81));
  WriteFile(t / "in/grey.jpg", FixtureJpeg(60, 40, FixtureKind::kGray, 82));
  for (const char* method : {"hemoglobin", "lines"}) {
    const std::string out = std::string("out-") + method;
    for (const bool autoGain : {false, true}) {
      std::vector<std::string> args = {"--method", method, "--report", "r.csv", "in", "-o", out};
      if (autoGain) args.insert(args.begin(), "--auto");
      const auto r = RunBatch(args, t.path());
      EXPECT_EQ(r.status, 1) << method;
      EXPECT_THAT(r.err, HasSubstr(std::string("venule-batch: in/grey.jpg: the ") + method +
                                   " method needs a colour photo; this one is greyscale\n"));
      EXPECT_TRUE(fs::exists(t / out / "arm.jpg")) << method;
      EXPECT_FALSE(fs::exists(t / out / "grey.jpg")) << method;
      for (const auto& row : ReadCsv(t, t / "r.csv")) {
        if (row[0] != "in/grey.jpg") continue;
        EXPECT_EQ(row[2], "failed");
        EXPECT_EQ(row[4], "");  // nothing detected
        EXPECT_EQ(row[8], method);
      }
      fs::remove_all(t / out);
    }
  }
  // The spread takes the grey photo as the window does.
  const auto spread = RunBatch({"in", "-o", "spread"}, t.path());
  EXPECT_EQ(spread.status, 0) << spread.err;
  EXPECT_TRUE(fs::exists(t / "spread/grey.jpg"));
}

}  // namespace
}  // namespace venule::batch
