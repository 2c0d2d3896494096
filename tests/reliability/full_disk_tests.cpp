// Results written to a file system that fills up part way: the batch program says so in
// its exit status and message, and what it leaves behind is either a whole result or
// nothing, never a cut-off file. The file system is a small tmpfs mounted in a private
// mount namespace of a child process (unshare); where that is not permitted the test is
// skipped, and the library-level /dev/full and tmpfs tests of the encoder still run.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "jpeg_fixtures.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace venule::test {
namespace {

struct ShellRun {
  int status = -1;
  std::string out;
};

// Built with a stream: GCC 12 warns falsely (-Wrestrict) on some chains of string +.
std::string Quoted(const fs::path& p) {
  std::ostringstream s;
  s << '\'' << p.string() << '\'';
  return s.str();
}

template <typename... Parts>
std::string Join(const Parts&... parts) {
  std::ostringstream s;
  (s << ... << parts);
  return s.str();
}

ShellRun Shell(const std::string& command) {
  ShellRun r;
  FILE* p = ::popen(Join(command, " 2>&1").c_str(), "r");
  if (p == nullptr) return r;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p) != nullptr) r.out += buf;
  r.status = ::pclose(p);
  return r;
}

class FullDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"in", "reference", "small", "unpacked"}) fs::create_directories(dir_ / d);
    for (int i = 0; i < 6; ++i) {
      test::WriteFile(dir_ / "in" / Join("p", i, ".jpg"),
                      MakeJpeg(JpegKind::kBaseline, 320 + 16 * i, 240));
    }
  }

  std::string Batch(const fs::path& out) const {
    return Join(Quoted(VENULE_BATCH), " -j 1 ", Quoted(dir_ / "in"), " -o ", Quoted(out));
  }

  test::TempDir tmp_;
  const fs::path dir_ = tmp_.path();
};

TEST_F(FullDisk, BatchReportsTheFailureAndLeavesOnlyWholeResults) {
  const ShellRun reference = Shell(Batch(dir_ / "reference"));
  ASSERT_EQ(reference.status, 0) << reference.out;
  std::map<std::string, std::string> expected;
  std::uintmax_t total = 0;
  for (const auto& e : fs::directory_iterator(dir_ / "reference")) {
    expected[e.path().filename().string()] = ReadText(e.path());
    total += e.file_size();
  }
  ASSERT_EQ(expected.size(), 6u);

  const std::string unshare =
      ::geteuid() == 0 ? "unshare --mount" : "unshare --mount --map-root-user";
  const ShellRun probe = Shell(Join(unshare, " true"));
  if (probe.status != 0) GTEST_SKIP() << "no private mount namespace here: " << probe.out;

  // Room for about half of the results. The tmpfs vanishes with the namespace, so the
  // script hands out the batch's messages, its exit status and then the file system's
  // content as a tar stream.
  const std::uintmax_t kib = total / 2 / 1024 / 4 * 4 + 4;
  const fs::path small = dir_ / "small";
  const fs::path result = dir_ / "result.txt";
  {
    std::ofstream script(dir_ / "fill.sh");
    script << "mount -t tmpfs -o size=" << kib << "k tmpfs " << Quoted(small) << " || exit 3\n"
           << "{ " << Batch(small) << "; echo status=$?; cd " << Quoted(small)
           << " && tar cf - .; } > " << Quoted(result) << " 2>&1\n";
  }
  const ShellRun run = Shell(Join(unshare, " sh ", Quoted(dir_ / "fill.sh")));
  if (WIFEXITED(run.status) && WEXITSTATUS(run.status) == 3) {
    GTEST_SKIP() << "tmpfs not mountable here: " << run.out;
  }
  ASSERT_EQ(run.status, 0) << run.out;

  const std::string all = ReadText(result);
  const std::size_t at = all.find("status=");
  ASSERT_NE(at, std::string::npos) << all;
  const std::string messages = all.substr(0, at);
  EXPECT_EQ(all.substr(at, 9), "status=1\n") << messages;
  EXPECT_NE(messages.find("No space left on device"), std::string::npos) << messages;

  std::ofstream(dir_ / "left.tar", std::ios::binary) << all.substr(at + 9);
  const ShellRun untar =
      Shell(Join("tar xf ", Quoted(dir_ / "left.tar"), " -C ", Quoted(dir_ / "unpacked")));
  ASSERT_EQ(untar.status, 0) << untar.out;
  int whole = 0;
  for (const auto& e : fs::directory_iterator(dir_ / "unpacked")) {
    const std::string name = e.path().filename().string();
    ASSERT_TRUE(expected.count(name)) << "left behind: " << name;
    EXPECT_EQ(ReadText(e.path()), expected[name]) << name << " is not the whole result";
    ++whole;
  }
  EXPECT_GT(whole, 0);
  EXPECT_LT(whole, 6);
}

}  // namespace
}  // namespace venule::test
