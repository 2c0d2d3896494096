#include "venule/strtoint.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "assertions.h"
#include "venule/errors.h"

namespace venule {
namespace {

TEST(StrToIntTest, AcceptsExactlyTheIntegerTexts) {
  struct Case {
    std::string text;
    std::optional<std::int32_t> value;  // nullopt: not an integer
  };
  const Case cases[] = {
      {"255", 255},
      {"  12", 12},
      {"12 ", std::nullopt},
      {"+7", 7},
      {"- 7", std::nullopt},
      {"007", 7},
      {"$FF", 255},
      {"0x1F", 31},
      {"x10", 16},
      {"-$10", -16},
      {"$FFFFFFFF", -1},
      {"$100000000", std::nullopt},
      {"2147483647", 2147483647},
      {"2147483648", std::nullopt},
      {"-2147483648", INT32_MIN},
      {"-2147483649", std::nullopt},
      {"", std::nullopt},
      {"1.5", std::nullopt},
      {"1e3", std::nullopt},
      {"１２", std::nullopt},  // full-width digits
      // Blanks only, and white space other than U+0020.
      {" ", std::nullopt},
      {"   ", std::nullopt},
      {"\t12", std::nullopt},
      {"\u300012", std::nullopt},  // ideographic space
      {"12\n", std::nullopt},
      // Signs and prefixes alone, doubled or misplaced.
      {"-", std::nullopt},
      {"+", std::nullopt},
      {"$", std::nullopt},
      {"x", std::nullopt},
      {"0x", std::nullopt},
      {"-$", std::nullopt},
      {"--7", std::nullopt},
      {"+-7", std::nullopt},
      {"7-", std::nullopt},
      {"$-1", std::nullopt},
      {"0$1", std::nullopt},
      // More hexadecimal: every prefix, both cases, leading zeros, the sign bit.
      {"X1f", 31},
      {"0XaB", 171},
      {"$0000000000ff", 255},
      {"$80000000", INT32_MIN},
      {"-$FFFFFFFF", 1},
      {"-$80000000", INT32_MIN},
      {"+$7FFFFFFF", 2147483647},
      {"  -0x10", -16},
      {"$FG", std::nullopt},
      {"0x 1", std::nullopt},
      // More decimal.
      {"0", 0},
      {"-0", 0},
      {"+2147483647", 2147483647},
      {"+2147483648", std::nullopt},
      {"00000000002147483647", 2147483647},
      {"99999999999999999999", std::nullopt},
      {"12a", std::nullopt},
      {"1,000", std::nullopt},
      {std::string("1\0", 2), std::nullopt},  // quoted whole in the message
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("text \"" + c.text + "\"");
    EXPECT_EQ(TryStrToInt(c.text), c.value);
    if (c.value) {
      EXPECT_EQ(StrToInt(c.text), *c.value);
      continue;
    }
    EXPECT_THROW_MSG(StrToInt(c.text), EConvertError, "''" + c.text + "'' は整数ではありません");
  }
  // The message with its apostrophes spelled out.
  const std::pair<const char*, const char*> literal[] = {
      {"", "'''' は整数ではありません"},
      {"12a", "''12a'' は整数ではありません"},
  };
  for (const auto& c : literal) {
    EXPECT_THROW_MSG(StrToInt(c.first), EConvertError, c.second) << c.first;
  }
}

}  // namespace
}  // namespace venule
