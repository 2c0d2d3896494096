// The default allocation limit: it follows the machine's memory and the process's rlimits,
// and under a ulimit -v the bombs still end in the out-of-memory message, in a child
// process, never in a signal or the kernel's OOM killer.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "jpeg_fixtures.h"
#include "test_support.h"
#include "venule/bitmap.h"
#include "venule/errors.h"
#include "venule/memory_limit.h"

namespace venule::test {
namespace {

constexpr std::size_t MiB = std::size_t{1} << 20;

TEST(MachineLimit, IsTheDefaultPixelAllocationLimit) {
  EXPECT_EQ(PixelAllocationLimit(), MachineAllocationLimit());
}

// Under a ulimit -v, in a child process: the default limit shrinks to follow the address
// space the process may have, a picture that fits still loads, and the bombs end in the
// out-of-memory message, never in a signal or the kernel's OOM killer.
class UnderUlimit : public ::testing::Test {
 protected:
  void SetUp() override {
    if (kNoAddressSpaceCap) GTEST_SKIP() << kNoAddressSpaceCapReason;
  }

  std::string Write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    return dir_.Write(name, bytes);
  }

  // The probe's output, run under "ulimit -v <kib>"; fails the test on an abnormal exit.
  std::string Probe(const std::string& file, long kib) {
    const std::string cmd =
        "ulimit -v " + std::to_string(kib) + " && exec '" VENULE_LOAD_PROBE "' '" + file + "' 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) {
      ADD_FAILURE() << "popen failed";
      return "";
    }
    std::string out;
    char buf[256];
    while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
    const int status = ::pclose(p);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "probe ended abnormally (status " << status << "): " << out;
    return out;
  }

  test::TempDir dir_;
};

constexpr long kUlimitKiB = 1024 * 1024;  // 1 GiB of address space
constexpr std::size_t kExpectedLimit = 256 * MiB;

TEST_F(UnderUlimit, TheDefaultLimitFollowsTheAddressSpaceLimit) {
  const std::string out =
      Probe(Write("small.jpg", MakeJpeg(JpegKind::kBaseline, 64, 48)), kUlimitKiB);
  EXPECT_EQ(out, "limit " + std::to_string(kExpectedLimit) + "\nloaded 64 48\n");
}

TEST_F(UnderUlimit, BombsFailWithTheOutOfMemoryMessage) {
  const std::string expected =
      "limit " + std::to_string(kExpectedLimit) + "\nfailed " + messages::kOutOfMemory + "\n";
  // The bitmap alone is too large.
  EXPECT_EQ(Probe(Write("big.jpg", Bomb(JpegKind::kBaseline, 65500, 65500)), kUlimitKiB), expected);
  // The bitmap (147 MB) fits the limit and the coefficients (294 MB) would fit the address
  // space: only the limit stops them.
  EXPECT_EQ(Probe(Write("coef.jpg", Bomb(JpegKind::kProgressive444, 7000, 7000)), kUlimitKiB),
            expected);
}

TEST_F(UnderUlimit, APictureWithinTheLimitLoads) {
  // Bitmap 75 MB, coefficients 150 MB: both within 256 MiB.
  EXPECT_EQ(Probe(Write("fits.jpg", Bomb(JpegKind::kProgressive444, 5000, 5000)), kUlimitKiB),
            "limit " + std::to_string(kExpectedLimit) + "\nloaded 5000 5000\n");
}

}  // namespace
}  // namespace venule::test
