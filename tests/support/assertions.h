// EXPECT_THROW_MSG(statement, type, message): the statement throws `type` (or a class derived
// from it) and the exception's Message() equals message, compared whole (NUL included).
#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <typeinfo>

namespace venule::test {

template <class Expected, class Statement>
::testing::AssertionResult ThrowsWithMessage(Statement&& statement, const char* statementText,
                                             const char* typeText, const std::string& message) {
  try {
    statement();
  } catch (const Expected& e) {
    if (e.Message() == message) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << statementText << " threw " << typeText << " with the message\n  " << e.Message()
           << "\nexpected\n  " << message;
  } catch (const std::exception& e) {
    return ::testing::AssertionFailure() << statementText << " threw " << typeid(e).name() << " ("
                                         << e.what() << "), expected " << typeText;
  } catch (...) {
    return ::testing::AssertionFailure() << statementText << " threw a non-standard exception";
  }
  return ::testing::AssertionFailure() << statementText << " threw nothing, expected " << typeText;
}

}  // namespace venule::test

#define EXPECT_THROW_MSG(statement, type, message) \
  EXPECT_TRUE(                                     \
      ::venule::test::ThrowsWithMessage<type>([&] { statement; }, #statement, #type, (message)))
