// The memory source that feeds libjpeg: chunking, the fake end marker, and skipping.
#include <gtest/gtest.h>

#include <vector>

#include "jpeg_read.h"

namespace venule::jpegio {
namespace {

class MemorySourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
    // The error manager is needed because a fill past the end records the JWRN_JPEG_EOF warning in
    // err.pub.msg_code.
    cinfo.err = InitErrorManager(err);
    InitMemorySource(src, data.data(), data.size());
    cinfo.src = &src.pub;
  }
  bool Fill() { return src.pub.fill_input_buffer(&cinfo) == TRUE; }
  void Skip(long n) { src.pub.skip_input_data(&cinfo, n); }
  std::size_t Offset() const {
    return static_cast<std::size_t>(src.pub.next_input_byte - data.data());
  }
  bool AtFakeEnd() const {
    return src.pub.bytes_in_buffer == 2 && src.pub.next_input_byte[0] == 0xFF &&
           src.pub.next_input_byte[1] == JPEG_EOI;
  }

  std::vector<std::uint8_t> data = std::vector<std::uint8_t>(10000);
  jpeg_decompress_struct cinfo{};
  ErrorManager err{};
  MemorySource src{};
};

TEST_F(MemorySourceTest, HandsOutChunksOf4096ThenTheFakeEndMarkerAsOftenAsAsked) {
  // 10000 bytes come out as 4096 + 4096 + 1808.
  const std::size_t expected[] = {4096, 4096, 1808};
  std::size_t offset = 0;
  for (std::size_t n : expected) {
    ASSERT_TRUE(Fill());
    EXPECT_EQ(Offset(), offset);
    EXPECT_EQ(src.pub.bytes_in_buffer, n);
    offset += n;
  }
  // Past the data, every fill again hands out the two-byte FF D9 marker and records the warning.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(Fill());
    EXPECT_TRUE(AtFakeEnd());
    EXPECT_EQ(err.pub.msg_code, JWRN_JPEG_EOF);
  }
}

TEST_F(MemorySourceTest, SkipsAcrossChunks) {
  struct Row {
    long skip;
    std::size_t offset;  // of the next byte handed out
    std::size_t left;    // bytes left in the current chunk
  };
  // A negative skip is ignored. Skipping exactly the rest of the chunk (4096) leaves 0 bytes with
  // no refill, while 4097 moves into the next chunk: offset 4097 with 4095 bytes left. 9000 leaves
  // the last 1000 bytes.
  const Row rows[] = {
      {0, 0, 4096},    {-5, 0, 4096},      {100, 100, 3996},
      {4096, 4096, 0}, {4097, 4097, 4095}, {9000, 9000, 1000},
  };
  for (const Row& r : rows) {
    InitMemorySource(src, data.data(), data.size());
    ASSERT_TRUE(Fill());
    Skip(r.skip);
    EXPECT_EQ(Offset(), r.offset) << r.skip;
    EXPECT_EQ(src.pub.bytes_in_buffer, r.left) << r.skip;
  }
}

TEST_F(MemorySourceTest, SkippingPastTheEndLandsOnTheFakeEndMarker) {
  ASSERT_TRUE(Fill());
  // Skipping all 10000 bytes ends with an empty buffer. A further overshoot leaves only the EOI
  // byte of the fake marker, and the next fill gives the whole FF D9 marker again.
  Skip(10000);
  EXPECT_EQ(src.pub.bytes_in_buffer, 0u);
  Skip(20001);
  EXPECT_EQ(src.pub.bytes_in_buffer, 1u);
  EXPECT_EQ(src.pub.next_input_byte[0], JPEG_EOI);
  ASSERT_TRUE(Fill());
  EXPECT_TRUE(AtFakeEnd());
}

}  // namespace
}  // namespace venule::jpegio
