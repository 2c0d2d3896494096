// Every hostile file kept in fixtures/ ends in the outcome listed in fixtures/expected.txt,
// through the load path the window uses (JPEG and HEIF), under a fixed allocation limit so the
// outcome does not depend on the machine's memory.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "allocation_limit.h"
#include "test_support.h"
#include "venule/bitmap.h"
#include "venule/errors.h"
#include "venule/photo_file.h"

namespace fs = std::filesystem;

namespace venule::test {
namespace {

const fs::path kDir = fs::path(VENULE_SOURCE_DIR) / "tests" / "reliability" / "fixtures";

std::map<std::string, std::string> Expected() {
  std::map<std::string, std::string> m;
  std::ifstream in(kDir / "expected.txt");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const auto tab = line.find('\t');
    if (tab == std::string::npos) continue;
    m[line.substr(0, tab)] = line.substr(tab + 1);
  }
  return m;
}

std::string Outcome(const fs::path& file) {
  try {
    const TBitmap bmp = LoadPhotoFile(file.string()).bitmap;
    return "loaded " + std::to_string(bmp.Width()) + "x" + std::to_string(bmp.Height());
  } catch (const Exception& e) {
    return e.Message();
  }
}

TEST(HostileFixtures, EachEndsAsListed) {
  const auto expected = Expected();
  ASSERT_FALSE(expected.empty());
  AllocationLimitGuard limit(std::size_t{256} << 20);
  for (const auto& [name, outcome] : expected) {
    EXPECT_EQ(Outcome(kDir / name), outcome) << name;
  }
}

// The outcome alone does not show what a library held on the way to it: a HEIF grid whose
// canvas was made at the size its data asked for (2.7 GB) ended in the same out-of-memory
// message once the bitmap was refused. Each file is loaded in a child of its own, whose peak
// resident memory must stay within twice the limit (the bitmap and a library's copy of it).
TEST(HostileFixtures, NoneMakesTheLoadHoldMoreThanTwiceTheLimit) {
  constexpr long kLimitKiB = 256 * 1024;
  for (const auto& listed : Expected()) {
    const std::string& name = listed.first;
    const std::string ended = InChild([&] {
      AllocationLimitGuard limit(std::size_t{kLimitKiB} << 10);
      (void)Outcome(kDir / name);
      rusage usage{};
      return getrusage(RUSAGE_SELF, &usage) == 0 && usage.ru_maxrss < 2 * kLimitKiB;
    });
    EXPECT_EQ(ended, "true") << name;
  }
}

TEST(HostileFixtures, EveryFileIsListed) {
  const auto expected = Expected();
  for (const auto& e : fs::directory_iterator(kDir)) {
    const std::string name = e.path().filename().string();
    if (name == "expected.txt" || name == "README.md") continue;
    EXPECT_TRUE(expected.count(name)) << name << " has no line in expected.txt";
  }
}

}  // namespace
}  // namespace venule::test
