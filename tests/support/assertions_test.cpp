// EXPECT_THROW_MSG fails for each way the statement can miss, and names what it saw.
#include "assertions.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "venule/errors.h"

namespace venule::test {
namespace {

void Throw(const std::string& message) { throw EConvertError(message); }

TEST(ExpectThrowMsg, PassesForTheTypeAndTheWholeMessage) {
  EXPECT_THROW_MSG(Throw("abc"), EConvertError, "abc");
  EXPECT_THROW_MSG(Throw("abc"), Exception, "abc");  // a base class catches it too
  EXPECT_THROW_MSG(Throw(std::string("a\0b", 3)), EConvertError, std::string("a\0b", 3));
}

TEST(ExpectThrowMsg, FailsOnAnotherMessage) {
  EXPECT_NONFATAL_FAILURE(EXPECT_THROW_MSG(Throw("abc"), EConvertError, "abd"),
                          "with the message\n  abc\nexpected\n  abd");
  EXPECT_NONFATAL_FAILURE(
      EXPECT_THROW_MSG(Throw(std::string("a\0b", 3)), EConvertError, std::string("a\0c", 3)),
      "with the message");
}

TEST(ExpectThrowMsg, FailsWhenNothingOrSomethingElseIsThrown) {
  EXPECT_NONFATAL_FAILURE(EXPECT_THROW_MSG((void)0, EConvertError, "abc"), "threw nothing");
  EXPECT_NONFATAL_FAILURE(EXPECT_THROW_MSG(throw std::logic_error("x"), EConvertError, "x"),
                          "expected EConvertError");
  EXPECT_NONFATAL_FAILURE(EXPECT_THROW_MSG(Throw("abc"), EOutOfMemory, "abc"),
                          "expected EOutOfMemory");
}

}  // namespace
}  // namespace venule::test
