/*
 * Tests how failures become text for the user: a caption derived from the executable's path, a
 * closing period chosen by the last character, the optional text taken from a captured exception,
 * and its display. Each exception is thrown inside a lambda and captured as an exception_ptr, so
 * ErrorText sees it as a handler would. Tests that show anything first call test::App().
 * HandleException's output is read back from a test::ErrorRecorder, while MessageBoxDisplay is
 * checked on the real modal box.
 */
#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QMessageBox>
#include <QTimer>

#include <exception>
#include <new>
#include <stdexcept>

#include "application.h"
#include "venule/errors.h"
#include "window_support.h"

namespace venule {
namespace {

struct TitleCase {
  const char* path;
  const char* title;
};

TEST(DefaultTitle, FollowsTheExecutableFileName) {
  // By these cases the title is the file name cut at its first dot, with its first character as
  // given and the rest lowercased; dots in directories do not count, and an empty name gives an
  // empty title.
  const TitleCase cases[] = {
      {"/usr/bin/venule", "venule"},
      {"/opt/VENULE", "Venule"},
      {"/opt/VeNuLe.Bin", "Venule"},
      {"/home/u/my.tool.v2.exe", "my"},
      {"/home/u/Tool.tar.gz", "Tool"},
      {"/x/.hidden", ""},
      {"/dir.with.dots/ProG", "Prog"},
      {"relative/ÉCRAN.exe", "Écran"},
      {"/usr/bin/vÉNULE", "vénule"},
      {"noslash", "noslash"},
      {"/trailing/", ""},
  };
  for (const TitleCase& c : cases)
    EXPECT_EQ(DefaultTitle(QString::fromUtf8(c.path)), QString::fromUtf8(c.title)) << c.path;
}

TEST(DefaultTitle, ReadsOnlyTheFirst256UnitsOfThePath) {
  // A path whose file name starts at unit 251: only "ABCDE" of "ABCDEFGH" survives.
  const QString dir = QStringLiteral("/") + QString(249, QLatin1Char('d')) + QStringLiteral("/");
  ASSERT_EQ(dir.size(), 251);
  // The name starts at unit 251, so 256 − 251 = 5 units remain; lowercasing after the first gives
  // "Abcde".
  EXPECT_EQ(DefaultTitle(dir + QStringLiteral("ABCDEFGH")), QStringLiteral("Abcde"));
}

struct PeriodCase {
  const char* text;
  const char* shown;
};

TEST(ClosingPeriod, DependsOnTheLastUnit) {
  // No period is added after '.', ')', a blank, '!', '\'', ',' or '-', nor to empty text; '?',
  // ':', '/', '。', letters and digits all get one.
  const PeriodCase cases[] = {
      {"Done.", "Done."},         {"(see above)", "(see above)"},
      {"trailing ", "trailing "}, {"code 42", "code 42."},
      {"letter", "letter."},      {"why?", "why?."},
      {"終わり。", "終わり。."},  {"", ""},
      {"bang!", "bang!"},         {"quote'", "quote'"},
      {"comma,", "comma,"},       {"dash-", "dash-"},
      {"colon:", "colon:."},      {"slash/", "slash/."},
      {"整数", "整数."},
  };
  for (const PeriodCase& c : cases)
    EXPECT_EQ(WithClosingPeriod(QString::fromUtf8(c.text)), QString::fromUtf8(c.shown)) << c.text;
}

// catch (...) also captures non-standard throws such as an int; a thrower that returns normally
// yields a null pointer.
std::exception_ptr Capture(auto&& thrower) {
  try {
    thrower();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

TEST(ErrorText, IsTheMessageWithItsPeriod) {
  const auto e = Capture([] { throw EConvertError(messages::NotAnInteger("12a")); });
  EXPECT_EQ(ErrorText(e), QStringLiteral("''12a'' は整数ではありません."));
}

TEST(ErrorText, KeepsAFieldTextWholePastANul) {
  const std::string typed("1\0x", 3);
  const auto e = Capture([&] { throw EConvertError(messages::NotAnInteger(typed)); });
  // The explicit byte length keeps fromUtf8 from stopping at the NUL, so the expected text holds
  // "1", the NUL and "x".
  EXPECT_EQ(ErrorText(e), QString::fromUtf8("''1\0x'' は整数ではありません.", 39));
}

TEST(ErrorText, SilentAbortShowsNothing) {
  EXPECT_FALSE(ErrorText(Capture([] { throw EAbort("ignored"); })).has_value());
}

TEST(ErrorText, TakesTheInnermostNonEmptyMessageOfANestedChain) {
  const auto threeDeep = Capture([] {
    try {
      try {
        throw EReadError("innermost");
      } catch (...) {
        std::throw_with_nested(EConvertError("middle"));
      }
    } catch (...) {
      std::throw_with_nested(std::runtime_error("outer"));
    }
  });
  EXPECT_EQ(ErrorText(threeDeep), QStringLiteral("innermost."));

  const auto emptyInner = Capture([] {
    try {
      throw EReadError("");
    } catch (...) {
      std::throw_with_nested(std::runtime_error("outer"));
    }
  });
  // An empty innermost message is skipped, so the next message outward is used.
  EXPECT_EQ(ErrorText(emptyInner), QStringLiteral("outer."));
}

TEST(ErrorText, OutOfMemoryAndUnknownKinds) {
  EXPECT_EQ(ErrorText(Capture([] { throw std::bad_alloc(); })),
            QString::fromUtf8(messages::kOutOfMemory) + QLatin1Char('.'));
  // An int gives a present but empty text, unlike EAbort, which gives no value at all.
  EXPECT_EQ(ErrorText(Capture([] { throw 42; })), QString());
}

TEST(HandleException, ShowsTheTextUnderTheApplicationTitle) {
  test::App();
  test::ErrorRecorder recorder;
  SetApplicationTitle(QStringLiteral("Venule"));
  HandleException(Capture([] { throw EConvertError("bad"); }));
  HandleException(Capture([] { throw EAbort("quiet"); }));
  // EAbort showed nothing, so only the first failure reached the recorder.
  ASSERT_EQ(recorder.Shown().size(), 1u);
  EXPECT_EQ(recorder.Shown()[0].caption, QStringLiteral("Venule"));
  EXPECT_EQ(recorder.Shown()[0].text, QStringLiteral("bad."));
}

TEST(MessageBoxDisplay, IsAModalErrorBoxWithOneOkButton) {
  test::App();
  bool seen = false;
  // This runs inside the modal loop that Show starts; the click on OK ends that loop, and seen
  // proves the checks ran.
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    seen = true;
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Venule"));
    EXPECT_EQ(box->text(), QString::fromUtf8("''x'' は整数ではありません."));
    EXPECT_EQ(box->icon(), QMessageBox::Critical);
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    ASSERT_EQ(box->buttons().size(), 1);
    EXPECT_EQ(box->standardButton(box->buttons().front()), QMessageBox::Ok);
    box->buttons().front()->click();
  });
  MessageBoxDisplay().Show(QStringLiteral("Venule"),
                           QString::fromUtf8("''x'' は整数ではありません."));
  EXPECT_TRUE(seen);
}

}  // namespace
}  // namespace venule
