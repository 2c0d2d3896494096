// In-process tests of what venule-batch adds for large, foreign collections: names shown
// safely, NUL-separated input lists, the CSV report's fields and the automatic gain's notes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "names.h"
#include "options.h"
#include "plan.h"
#include "process.h"
#include "report.h"
#include "support.h"

namespace venule::batch {
namespace {

namespace fs = std::filesystem;

// One input and the text expected from it; the table-driven tests below each decide which function
// turns in into out.
struct TextCase {
  std::string in;
  std::string out;
};

// Names with no special bytes stay bare, while spaces and shell-special characters bring single
// quotes. '#' and '~' count only at the start. An apostrophe alone brings double quotes instead.
// Control and non-UTF-8 bytes close the quotes and are written as $'...' escapes, so "a\n" becomes
// 'a' followed by $'\n'.
TEST(BatchNames, ShownAsGnuLsShowsThemInShellEscapeStyle) {
  // Expected texts are what `ls --quoting-style=shell-escape` prints in the C.UTF-8 locale.
  const std::vector<TextCase> cases = {
      {"plain.jpg", "plain.jpg"},
      {"-x,y%+@]{}:.jpg", "-x,y%+@]{}:.jpg"},
      {"静脈 写真.jpg", "'静脈 写真.jpg'"},
      {"é.jpg", "é.jpg"},
      {"", "''"},
      {"a b.jpg", "'a b.jpg'"},
      {"it's.jpg", "\"it's.jpg\""},
      {"it's a.jpg", "\"it's a.jpg\""},
      {"a'b$c", "'a'\\''b$c'"},
      {"a\"b", "'a\"b'"},
      {"#x", "'#x'"},
      {"x#", "x#"},
      {"~x", "'~x'"},
      {"x~", "x~"},
      {"a=b", "'a=b'"},
      {"a!b", "'a!b'"},
      {"a\\b", "'a\\b'"},
      {"a?b*", "'a?b*'"},
      {"\n", "''$'\\n'"},
      {"a\n", "'a'$'\\n'"},
      {"\t", "''$'\\t'"},
      {"x\x7f", "'x'$'\\177'"},
      {"evil\033[31mRED\033[0m\nline2.jpg",
       "'evil'$'\\033''[31mRED'$'\\033''[0m'$'\\n''line2.jpg'"},
      // Bytes that are not UTF-8: a lone continuation, a cut sequence, an overlong form, a
      // surrogate; and U+0085, valid UTF-8 but a control character.
      {"\xff\xfe.jpg", "''$'\\377\\376''.jpg'"},
      {"a\xe3\x81", "'a'$'\\343\\201'"},
      {"\xc0\xaf", "''$'\\300\\257'"},
      {"\xed\xa0\x80", "''$'\\355\\240\\200'"},
      {"\xc2\x85z", "''$'\\302\\205''z'"},
  };
  // Streaming c.out names the failing case in the assertion message.
  for (const TextCase& c : cases) EXPECT_EQ(ShellQuote(c.in), c.out) << c.out;
}

// What bash makes of a quoted name.
std::string BashWord(const test::TempDir& t, const std::string& word) {
  // The quoted word is run through a real bash script, and all its output is read back, so
  // trailing newlines are kept and compared too.
  const std::string script = (t / "word.sh").string();
  std::FILE* f = std::fopen(script.c_str(), "w");
  // A failure returns a marker text that makes the caller's comparison fail and show the reason.
  if (f == nullptr) return "<cannot write the script>";
  // %% writes a literal %, so the script line reads printf '%s' followed by the quoted word.
  std::fprintf(f, "printf '%%s' %s\n", word.c_str());
  std::fclose(f);
  std::FILE* p = popen(("bash " + script).c_str(), "r");
  if (p == nullptr) return "<cannot run bash>";
  std::string out;
  char buf[512];
  // Reads until fread returns 0, so output of any length is collected.
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  pclose(p);
  return out;
}

// Every byte from 1 to 255 is covered in six chunks, which start at 1, 51, 101, 151, 201 and 251.
// NUL is never used because start begins at 1.
TEST(BatchNames, EveryByteButNulAndSlashComesBackThroughAShellOnOneLine) {
  test::TempDir t;
  // Names that already look like quoting syntax, so a quote that passed them through unchanged
  // would read back differently.
  std::vector<std::string> names = {"'it''s'", "a'\n'b", "$'\\n'"};
  for (int start = 1; start < 256; start += 50) {
    std::string name;
    for (int b = start; b < std::min(start + 50, 256); ++b) {
      // '/' is left out of every generated name.
      if (b != '/') name += static_cast<char>(b);
    }
    names.push_back(name);
  }
  for (const std::string& name : names) {
    const std::string quoted = ShellQuote(name);
    EXPECT_EQ(BashWord(t, quoted), name) << quoted;
    // The explicit length 4 keeps the NUL in the search set; a plain literal would end at \0. No
    // newline, CR, ESC or NUL may reach the quoted text.
    EXPECT_EQ(quoted.find_first_of(std::string("\n\r\033\0", 4)), std::string::npos) << quoted;
  }
}

// OneLine writes control and non-UTF-8 bytes as backslash escapes (\n, \r, octal like \033) and
// keeps valid non-ASCII text. U+0085 becomes its two octal bytes.
TEST(BatchNames, MessagesAreOneLineWithPrintableCharactersOnly) {
  const std::vector<TextCase> cases = {
      {"JPEG エラー #53", "JPEG エラー #53"},
      {"ファイル /tmp/a\nb は開けません。", "ファイル /tmp/a\\nb は開けません。"},
      {"\033[31mred\r", "\\033[31mred\\r"},
      {"x\xff\xc2", "x\\377\\302"},
      {"\xc2\x85", "\\302\\205"},
  };
  for (const TextCase& c : cases) EXPECT_EQ(OneLine(c.in), c.out) << c.out;
}

// CsvField quotes only for a comma, quote, LF or CR, and it doubles inner quotes. For example, say
// "hi" becomes "say ""hi""". An empty field stays empty.
TEST(BatchReport, FieldsAreQuotedOnlyWhenTheyMustBe) {
  const std::vector<TextCase> cases = {
      {"photos/a b.jpg", "photos/a b.jpg"},
      {"", ""},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\r", "\"cr\r\""},
      {"JPEG エラー #53", "JPEG エラー #53"},
  };
  for (const TextCase& c : cases) EXPECT_EQ(CsvField(c.in), c.out) << c.in;
}

// kKeptFlat notes name the method's own quantity, spread or hemoglobin, and give flatValue and the
// kept pair. kKeptNoPixels gives a shorter note, and a default Gain gives an empty one.
TEST(BatchAutoGain, KeptPairIsExplainedInTheMethodsTerms) {
  Gain flat;
  flat.a = 1700;
  flat.c = -6;
  flat.pair = Gain::Pair::kKeptFlat;
  flat.flatValue = 0;
  EXPECT_EQ(GainNote(flat, EmphasisMethod::kSpread),
            "--auto: the colour spread is 0 at both ends; amplification 1700 and lower cut-off "
            "-6 kept");
  flat.flatValue = 255;
  EXPECT_EQ(GainNote(flat, EmphasisMethod::kHemoglobin),
            "--auto: the hemoglobin value is 255 at both ends; amplification 1700 and lower "
            "cut-off -6 kept");
  Gain none;
  none.pair = Gain::Pair::kKeptNoPixels;
  EXPECT_EQ(GainNote(none, EmphasisMethod::kLines),
            "--auto: no pixels; amplification and lower cut-off kept");
  EXPECT_EQ(GainNote(Gain{}, EmphasisMethod::kSpread), "");
}

// Each NUL ends a name, and the last name may lack one. Joining with '|' after each name makes
// empty names visible, so "a\0\0b\0" yields a, an empty name, and b. A newline stays inside its
// name.
TEST(BatchFileList, NamesAreSplitAtNulAndTheLastMayLackIt) {
  test::TempDir t;
  const std::vector<TextCase> cases = {
      {std::string("a.jpg\0b c.jpg\0", 14), "a.jpg|b c.jpg|"},
      {std::string("a.jpg\0b.jpg", 11), "a.jpg|b.jpg|"},
      {std::string("a\0\0b\0", 5), "a||b|"},
      {std::string("a\nb\0", 4), "a\nb|"},
      {"", ""},
      {std::string("\0", 1), "|"},
  };
  for (const TextCase& c : cases) {
    // Each case overwrites the same list file before it is read.
    const std::string path = t.Write("list", {c.in.begin(), c.in.end()});
    std::vector<std::string> names;
    std::string error;
    // A read failure stops the test, since the comparison would be meaningless.
    ASSERT_TRUE(ReadNameList(path, names, error)) << error;
    std::string joined;
    for (const std::string& n : names) joined += n + "|";
    EXPECT_EQ(joined, c.out);
  }
  std::vector<std::string> names;
  std::string error;
  // error receives the system's message text alone, without the path.
  EXPECT_FALSE(ReadNameList((t / "missing").string(), names, error));
  EXPECT_EQ(error, "No such file or directory");
  EXPECT_FALSE(ReadNameList(t.path().string(), names, error));  // a folder cannot be read
  EXPECT_EQ(error, "Is a directory");
}

// Folders expand to their .jpg, .JPG and .jpeg files and skip notes.txt. Outputs drop "./" and
// take the .png extension. The later "photos/c.jpg" adds no job or failure after "./photos/c.jpg".
// The empty entry is reported as L:4, the list name plus its 1-based position.
TEST(BatchFileList, ListedNamesKeepTheirPathsAndNeverLeaveTheOutputFolder) {
  test::TempDir t;
  for (const char* f : {"photos/a/b.jpg", "photos/c.jpg", "photos/d/x.JPG", "photos/d/e/y.jpeg",
                        "photos/d/notes.txt", "out/old.jpg"}) {
    // The content {1} is never decoded; the files only need to exist.
    test::WriteFile(t / f, {1});
  }
  const std::vector<std::string> list = {
      "photos/a/b.jpg", "./photos/c.jpg", "photos/d/",  "",
      "/etc/hostname",  "../up.jpg",      "a/../b.jpg", "out/old.jpg",
      "photos/c.jpg",   "photos/notes"};
  Plan plan;
  // Runs MakePlan with t as the working directory, so the relative names resolve inside it.
  test::InFolder(t.path(), [&] { plan = MakePlan(list, "out", OutputFormat::kPng, "L"); });
  std::vector<std::string> jobs;
  for (const Job& j : plan.jobs) jobs.push_back(j.input.string() + " -> " + j.output.string());
  const std::vector<std::string> expectedJobs = {
      "photos/a/b.jpg -> out/photos/a/b.png",      "./photos/c.jpg -> out/photos/c.png",
      "photos/d/e/y.jpeg -> out/photos/d/e/y.png", "photos/d/x.JPG -> out/photos/d/x.png",
      "photos/notes -> out/photos/notes.png",  // missing: the load will say so
  };
  EXPECT_EQ(jobs, expectedJobs);
  std::vector<std::string> failures;
  for (const PlanFailure& f : plan.failures) failures.push_back(f.subject + ": " + f.message);
  const std::vector<std::string> expectedFailures = {
      "L:4: invalid zero-length file name",
      "/etc/hostname: not processed: an absolute name would put its result outside the output "
      "folder",
      "../up.jpg: not processed: a name with a '..' component could put its result outside the "
      "output folder",
      "a/../b.jpg: not processed: a name with a '..' component could put its result outside the "
      "output folder",
      "out/old.jpg: not processed: it lies inside the output folder",
  };
  EXPECT_EQ(failures, expectedFailures);
}

// Options left unset keep their default texts, "255" and "80". The amplification text is kept as
// typed and also parsed into params.a.
TEST(BatchCommandLine, CollectionOptionsReachTheirFields) {
  std::vector<std::string> args = {"venule-batch", "--files0-from=-",     "--report", "r.csv",
                                   "--auto",       "--amplification=700", "-o",       "out"};
  std::vector<char*> argv;
  // data() gives a non-const char*, and args must outlive argv.
  for (auto& a : args) argv.push_back(a.data());
  // A null last entry, as in main's argv.
  argv.push_back(nullptr);
  const ParsedCommandLine c = ParseCommandLine(static_cast<int>(args.size()), argv.data());
  ASSERT_EQ(c.action, ParsedCommandLine::kRun) << c.message;
  EXPECT_EQ(c.options.filesFrom, "-");
  EXPECT_EQ(c.options.report, "r.csv");
  EXPECT_TRUE(c.options.autoGain);
  // With --files0-from, no positional inputs remain.
  EXPECT_TRUE(c.options.inputs.empty());
  EXPECT_EQ(c.options.texts.a, "700");
  EXPECT_EQ(c.params.a, 700);
  EXPECT_EQ(c.options.texts.rc, "255");
  EXPECT_EQ(c.options.texts.cutoff, "80");
}

}  // namespace
}  // namespace venule::batch
