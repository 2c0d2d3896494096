// The residency helpers fail the test where they cannot measure, instead of reporting a
// count that an expectation of "nothing resident" would take for a pass.
#include "bitmaps.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace venule::test {
namespace {

// A page that was mapped and is not any more.
void* UnmappedPage() {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  void* p = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  EXPECT_NE(p, MAP_FAILED);
  munmap(p, page);
  return p;
}

TEST(Residency, MeasuresWrittenAndUntouchedPages) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  void* raw = mmap(nullptr, 4 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(raw, MAP_FAILED);
  auto* p = static_cast<unsigned char*>(raw);
  std::memset(p + page, 1, 2 * page);
  const Residency r = PagesResident(p, 4 * page);
  EXPECT_EQ(r.pages, 4u);
  EXPECT_EQ(r.resident, 2u);
  EXPECT_TRUE(IsMappedPage(p));
  munmap(raw, 4 * page);
}

TEST(Residency, FailsTheTestWhereNothingCanBeMeasured) {
  EXPECT_NONFATAL_FAILURE(PagesResident(UnmappedPage(), 1), "mincore: Cannot allocate memory");
  EXPECT_NONFATAL_FAILURE(PixelResidency(TBitmap()), "no pages to measure");
  // Not page aligned: mincore refuses it rather than saying whether the page is there.
  std::vector<unsigned char> bytes(2);
  const unsigned char* unaligned =
      bytes.data() + (reinterpret_cast<std::uintptr_t>(bytes.data()) % 2 == 0 ? 1 : 0);
  EXPECT_NONFATAL_FAILURE(IsMappedPage(unaligned), "mincore: Invalid argument");
  // Not mapped is an answer, not a failure.
  EXPECT_FALSE(IsMappedPage(UnmappedPage()));
}

}  // namespace
}  // namespace venule::test
