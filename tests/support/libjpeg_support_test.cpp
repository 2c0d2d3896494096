// The tests' libjpeg helpers report libjpeg's refusal as an exception with its message; the
// default error manager would have ended the whole test program with exit().
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include <jerror.h>

#include "libjpeg_support.h"
#include "test_support.h"

namespace venule::test {
namespace {

TEST(TestEncoder, ARecipeLibjpegRefusesThrowsItsMessage) {
  EncodeRecipe recipe;
  recipe.width = 0;  // libjpeg: "Empty JPEG image (DNL not supported)"
  try {
    (void)Encode(recipe);
    ADD_FAILURE() << "encoded an empty picture";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("Empty JPEG image"), std::string::npos) << e.what();
  }
}

TEST(TestDecoder, AStreamLibjpegRefusesLeavesTheInstanceToItsOwner) {
  Decompressor d;
  const unsigned char notJpeg[] = {'P', 'N', 'G', 0};
  EXPECT_THROW(Guarded(d,
                       [&notJpeg](Decompressor& o) {
                         jpeg_create_decompress(&o.cinfo);
                         jpeg_mem_src(&o.cinfo, notJpeg, sizeof notJpeg);
                         jpeg_read_header(&o.cinfo, TRUE);
                       }),
               std::runtime_error);
  EXPECT_EQ(d.err.pub.msg_code, JERR_NO_SOI);
}

}  // namespace
}  // namespace venule::test
