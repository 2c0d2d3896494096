/*
 * Tests the main window, TForm1, by driving it through Qt Test as a user would: each control's
 * place, text and font, the focus chain under Tab and the arrow keys, buttons pressed by keys,
 * scrolling for large images, painting of 8-, 24- and 32-bit bitmaps, error reporting and closing.
 * The WindowTest fixture builds the application and a shown form before each test and drops the
 * form after it, so no test sees another's state. Detection results are compared pixel for pixel
 * with Expected, which runs the same detection on a fresh Workspace outside the window. Errors the
 * window would show are collected by an ErrorRecorder, so tests can check their caption and text
 * without a modal box.
 */
#include <gtest/gtest.h>
#include <QWindow>

#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <functional>
#include <ostream>
#include <string>

#include "sample.h"
#include "shown_form.h"
#include "tform1.h"
#include "venule/detection.h"
#include "venule/errors.h"
#include "window_support.h"

namespace venule {
namespace {

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The application object must exist before any widget is built.
    test::App();
    // Error captions take this title, which the error tests compare against.
    SetApplicationTitle(QStringLiteral("Venule_tests"));
    form = test::ShownForm();
    // Focus only reaches widgets of the active window, so every key and focus test depends on this
    // holding.
    ASSERT_TRUE(form->isActiveWindow());
  }
  // Releasing the form here ensures that no window from one test is still shown when the next
  // test's SetUp runs.
  void TearDown() override { form.reset(); }

  // Key presses go where a real keyboard's would: to the focused control.
  void Key(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QWidget* target = QApplication::focusWidget();
    // ASSERT in a void helper only returns from the helper; the failure is still recorded for the
    // test.
    ASSERT_NE(target, nullptr);
    QTest::keyClick(target, static_cast<Qt::Key>(key), mods);
  }
  // Returns an empty name when nothing has focus, so comparisons fail instead of dereferencing
  // null.
  QString Focused() const {
    QWidget* w = QApplication::focusWidget();
    return w ? w->objectName() : QString();
  }
  void Click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton); }
  // Both references point into the form's workspace and stay valid only while the form lives.
  const TBitmap& Working() { return form->Work().working.Bitmap(); }
  const TBitmap& Original() { return form->Work().original.Bitmap(); }
  // The working image detection gives on the sample with these texts.
  static TBitmap Expected(const DetectionTexts& texts, bool coloring) {
    // A fresh workspace keeps anything the window has done from affecting the reference image.
    Workspace ws;
    ws.original.SetBitmap(LoadSamplePicture());
    RunDetection(ws, texts, coloring);
    return ws.WorkingBitmap();
  }

  // Holds every error the window reported, each with caption and text; most tests expect it to
  // stay empty.
  test::ErrorRecorder errors;
  std::unique_ptr<TForm1> form;
};

TEST_F(WindowTest, CaptionSizeAndStartState) {
  EXPECT_EQ(form->objectName(), QStringLiteral("Form1"));
  EXPECT_EQ(form->windowTitle(),
            QString::fromUtf8("静脈検出ソフト\u3000JPEG画像用\u3000Quenlard 2014/4/27, 5/5修正 "));
  // Checked on its own so that a trimmed title fails with a message that points at the trailing
  // space.
  EXPECT_EQ(form->windowTitle().back(), QLatin1Char(' '));
  // No window manager draws a frame here, so the outer size is the widget's own.
  EXPECT_EQ(form->frameGeometry().size(), QSize(1280, 960));
  EXPECT_TRUE(form->windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_TRUE(form->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_EQ(form->font().family(), QStringLiteral("Tahoma"));
  EXPECT_EQ(form->font().pixelSize(), 11);
  // The window background is expected to use the button colour.
  EXPECT_EQ(form->palette().color(QPalette::Window), form->palette().color(QPalette::Button));
  EXPECT_FALSE(form->RadioButton1->isChecked());
  EXPECT_TRUE(form->Image1->isVisible());
  EXPECT_FALSE(form->Image2->isVisible());
  EXPECT_EQ(form->Image1->geometry(), QRect(192, 8, 800, 750));
  EXPECT_EQ(form->Image2->geometry(), QRect(998, 160, 105, 105));
  // Both views hold their own copy of the sample.
  EXPECT_EQ(Working().Width(), 896);
  EXPECT_EQ(Working().Height(), 942);
  EXPECT_EQ(Working().PixelFormat(), TPixelFormat::pf24bit);
  EXPECT_TRUE(SamePixels(Working(), Original()));
  // Separate storage means that drawing into the working image can never alter the original.
  EXPECT_FALSE(Working().SharesStorageWith(Original()));
  EXPECT_TRUE(errors.Shown().empty());
}

// One row per named control: object name, expected geometry, UTF-8 text and font pixel size.
struct ControlCase {
  const char* name;
  QRect geometry;  // labels: only the position is fixed, their size follows the text
  const char* text;
  int pixelSize;
};

TEST_F(WindowTest, EveryControlHasItsPlaceTextAndFont) {
  const ControlCase cases[] = {
      {"RadioButton1", {8, 96, 113, 33}, "Coloring", 16},
      {"Label1", {30, 124, 10, 19}, "R", 16},
      {"Label2", {83, 124, 11, 19}, "G", 16},
      {"Label3", {142, 124, 9, 19}, "B", 16},
      {"Edit1", {8, 149, 49, 27}, "255", 16},
      {"Edit2", {63, 149, 49, 27}, "0", 16},
      {"Edit3", {118, 149, 49, 27}, "0", 16},
      {"Label6", {16, 191, 49, 19}, "Cut-off", 16},
      {"Edit6", {71, 188, 69, 27}, "80", 16},
      {"Label5", {8, 295, 168, 19}, "Emphasis: amplification", 16},
      {"Edit4", {8, 320, 69, 27}, "1000", 16},
      {"Label4", {83, 326, 42, 16}, "x 0.001", 13},
      {"Label7", {8, 375, 172, 19}, "Emphasis: Lower cut-off", 16},
      {"Edit5", {8, 400, 69, 27}, "0", 16},
      {"Button2", {16, 472, 157, 33}, "画像ファイルの読み込み", 12},
      {"Button3", {16, 536, 157, 33}, "静脈検出", 12},
      {"Button5", {16, 600, 160, 33}, "元の画像を見る", 11},
      {"Button1", {16, 663, 157, 34}, "画像を名前を付けて保存", 11},
      {"Button4", {16, 725, 157, 33}, "close", 13},
  };
  for (const ControlCase& c : cases) {
    // Puts the control's name on every failure raised inside this iteration.
    SCOPED_TRACE(c.name);
    // An ASSERT here ends the whole test at the first missing control, not just this row.
    auto* w = form->findChild<QWidget*>(QString::fromLatin1(c.name));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->font().pixelSize(), c.pixelSize);
    EXPECT_EQ(w->font().family(), QStringLiteral("Tahoma"));
    EXPECT_TRUE(w->isVisible());
    const QString text = QString::fromUtf8(c.text);
    // Labels are checked by position only; fields and buttons by full geometry.
    if (auto* label = qobject_cast<QLabel*>(w)) {
      EXPECT_EQ(label->pos(), c.geometry.topLeft());
      EXPECT_EQ(label->text(), text);
    } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
      EXPECT_EQ(edit->geometry(), c.geometry);
      EXPECT_EQ(edit->text(), text);
      EXPECT_TRUE(edit->alignment() & Qt::AlignRight);
      // A maxLength of INT_MAX means the field takes text of any length.
      EXPECT_EQ(edit->maxLength(), std::numeric_limits<int>::max());
      EXPECT_FALSE(edit->isReadOnly());
      EXPECT_EQ(edit->echoMode(), QLineEdit::Normal);
    } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
      EXPECT_EQ(button->geometry(), c.geometry);
      EXPECT_EQ(button->text(), text);
      // Push buttons must be neither default nor auto-default, so none of them claims Enter
      // pressed elsewhere.
      if (auto* push = qobject_cast<QPushButton*>(w)) {
        EXPECT_FALSE(push->isDefault());
        EXPECT_FALSE(push->autoDefault());
      }
    } else {
      // Any other widget type fails, so a control replaced by another kind is noticed.
      ADD_FAILURE() << "unexpected kind";
    }
  }
}

TEST_F(WindowTest, FirstActivationFocusesButton2) {
  // No key is pressed: this is the focus that showing the window gives.
  EXPECT_EQ(Focused(), QStringLiteral("Button2"));
}

// Tab order from Button2 with colouring off; the last entry repeats the first to show the chain
// closes, and RadioButton1 is absent because it only takes click focus until checked.
const QStringList kCycleOff = {"Button2", "Edit1", "Button3", "Button4", "Button1", "Edit4",
                               "Edit5",   "Edit2", "Edit3",   "Edit6",   "Button5", "Button2"};
// The same chain once the radio button is checked: it sits between Edit3 and Edit6.
const QStringList kCycleOn = {"Button2", "Edit1",   "Button3", "Button4", "Button1",
                              "Edit4",   "Edit5",   "Edit2",   "Edit3",   "RadioButton1",
                              "Edit6",   "Button5", "Button2"};

// Takes the list by value and reverses the copy; because the cycle starts and ends on Button2, the
// reversed list also starts where the forward walk stopped.
QStringList Reversed(QStringList list) {
  std::reverse(list.begin(), list.end());
  return list;
}

// The focus chain, from the focused control, one key press per step.
struct TabCase {
  const char* name;
  bool coloring;  // the radio button is checked first, and focus put on Button2
  // Points at one of the namespace-scope cycles, which outlive every test.
  const QStringList* cycle;
};

// Google Test uses this overload to print the parameter in failure messages, so only the case name
// appears.
void PrintTo(const TabCase& c, std::ostream* os) { *os << c.name; }

class TabCycle : public WindowTest, public ::testing::WithParamInterface<TabCase> {
 protected:
  QStringList Walk(int key, Qt::KeyboardModifiers mods, qsizetype steps) {
    // The first entry is the focus before any key, so the result has exactly steps entries: 12 for
    // kCycleOff means 11 presses, ending back on Button2.
    QStringList seen = {Focused()};
    for (qsizetype i = 1; i < steps; ++i) {
      Key(key, mods);
      seen << Focused();
    }
    return seen;
  }
};

TEST_P(TabCycle, GoesForwardAndBack) {
  const TabCase& c = GetParam();
  if (c.coloring) {
    // Clicking the radio button moves focus onto it, so focus is put back on Button2, where the
    // cycle lists start.
    Click(form->RadioButton1);
    ASSERT_TRUE(form->RadioButton1->isChecked());
    form->Button2->setFocus();
  }
  EXPECT_EQ(Walk(Qt::Key_Tab, Qt::NoModifier, c.cycle->size()), *c.cycle);
  EXPECT_EQ(Walk(Qt::Key_Backtab, Qt::ShiftModifier, c.cycle->size()), Reversed(*c.cycle));
}

INSTANTIATE_TEST_SUITE_P(Window, TabCycle,
                         ::testing::Values(TabCase{"ColouringOff", false, &kCycleOff},
                                           TabCase{"RadioButtonChecked", true, &kCycleOn}),
                         [](const ::testing::TestParamInfo<TabCase>& p) {
                           // The case name becomes the test name suffix, e.g.
                           // Window/TabCycle.GoesForwardAndBack/ColouringOff.
                           return std::string(p.param.name);
                         });

TEST_F(WindowTest, TabIntoAFieldSelectsItsWholeText) {
  // From Button2, one Tab reaches Edit1, the second entry of the chain.
  Key(Qt::Key_Tab);
  ASSERT_EQ(Focused(), QStringLiteral("Edit1"));
  EXPECT_EQ(form->Edit1->selectedText(), QStringLiteral("255"));
}

struct ArrowCase {
  const char* from;
  int key;
  const char* to;
};

// Right and Down act like Tab, Left and Up like Shift+Tab: from Button2, Left reaches Button5, its
// predecessor in kCycleOff.
TEST_F(WindowTest, ArrowKeysOnButtonsFollowTheTabOrder) {
  const ArrowCase cases[] = {
      {"Button2", Qt::Key_Right, "Edit1"},   {"Button2", Qt::Key_Down, "Edit1"},
      {"Button2", Qt::Key_Left, "Button5"},  {"Button2", Qt::Key_Up, "Button5"},
      {"Button5", Qt::Key_Right, "Button2"}, {"Button5", Qt::Key_Left, "Edit6"},
      {"Button3", Qt::Key_Up, "Edit1"},      {"Button3", Qt::Key_Down, "Button4"},
      {"Button1", Qt::Key_Right, "Edit4"},   {"Button4", Qt::Key_Left, "Button3"},
  };
  for (const ArrowCase& c : cases) {
    form->findChild<QWidget*>(QString::fromLatin1(c.from))->setFocus();
    Key(c.key);
    // The streamed start control and key code identify the failing row, since there is no scoped
    // trace here.
    EXPECT_EQ(Focused(), QString::fromLatin1(c.to)) << c.from << " key " << c.key;
  }
}

TEST_F(WindowTest, ArrowKeysInAFieldMoveTheCaretOnly) {
  form->Edit4->setFocus();
  // The caret sits between the two digits of 1000 that the field starts with.
  form->Edit4->setCursorPosition(2);
  for (int key : {Qt::Key_Left, Qt::Key_Right, Qt::Key_Up, Qt::Key_Down}) Key(key);
  EXPECT_EQ(Focused(), QStringLiteral("Edit4"));
  Key(Qt::Key_Left);
  // The final Left gives 1 only if the four arrows left the caret at 2 and focus stayed in the
  // field.
  EXPECT_EQ(form->Edit4->cursorPosition(), 1);
}

TEST_F(WindowTest, ArrowsOnTheCheckedRadioButtonReachItsFieldNeighbours) {
  Click(form->RadioButton1);
  ASSERT_EQ(Focused(), QStringLiteral("RadioButton1"));
  Key(Qt::Key_Left);
  // Edit3 precedes RadioButton1 in kCycleOn.
  EXPECT_EQ(Focused(), QStringLiteral("Edit3"));
  // Left moved focus away, so it is set back before trying Down.
  form->RadioButton1->setFocus();
  Key(Qt::Key_Down);
  // Edit6 follows RadioButton1 in kCycleOn.
  EXPECT_EQ(Focused(), QStringLiteral("Edit6"));
}

TEST_F(WindowTest, EnterAndSpacePressTheFocusedButton) {
  // Default texts, matching the fields the window starts with.
  const TBitmap detected = Expected({}, false);
  // Detection and the original view alternate, so every press changes the image and a missed press
  // shows up.
  form->Button3->setFocus();
  Key(Qt::Key_Return);
  EXPECT_TRUE(SamePixels(Working(), detected));
  form->Button5->setFocus();
  Key(Qt::Key_Enter);
  EXPECT_TRUE(SamePixels(Working(), Original()));
  form->Button3->setFocus();
  Key(Qt::Key_Space);
  EXPECT_TRUE(SamePixels(Working(), detected));
  form->Button5->setFocus();
  Key(Qt::Key_Space);
  EXPECT_TRUE(SamePixels(Working(), Original()));
  EXPECT_TRUE(errors.Shown().empty());
}

TEST_F(WindowTest, EnterInAFieldAndEscapeAnywherePressNothing) {
  // Spies count clicks on detection, loading and closing; any nonzero count means a key pressed a
  // button.
  const QSignalSpy detect(form->Button3, &QAbstractButton::clicked);
  const QSignalSpy load(form->Button2, &QAbstractButton::clicked);
  const QSignalSpy close(form->Button4, &QAbstractButton::clicked);
  for (QWidget* w : form->TabOrder()) {
    if (w == form->RadioButton1) continue;
    w->setFocus();
    Key(Qt::Key_Escape);
    // Fields also get both Enter keys, which must not reach any button.
    if (qobject_cast<QLineEdit*>(w)) {
      Key(Qt::Key_Return);
      Key(Qt::Key_Enter);
    }
  }
  EXPECT_EQ(detect.count() + load.count() + close.count(), 0);
  // Escape must not close the window either.
  EXPECT_TRUE(form->isVisible());
  // The image is unchanged, so no detection ran through an unspied path.
  EXPECT_TRUE(SamePixels(Working(), Original()));
}

TEST_F(WindowTest, ColoringRunsDetectionOnceOnTheFirstClick) {
  // Before the first check the radio button only takes focus by click; afterwards it takes Tab
  // focus as well.
  EXPECT_EQ(form->RadioButton1->focusPolicy(), Qt::ClickFocus);
  Click(form->RadioButton1);
  EXPECT_TRUE(form->RadioButton1->isChecked());
  EXPECT_EQ(form->RadioButton1->focusPolicy(), Qt::StrongFocus);
  const TBitmap colored = Expected({}, true);
  EXPECT_TRUE(SamePixels(Working(), colored));

  // Anything that would run it again now fails on this field, so a run would be seen.
  form->Edit1->setText(QStringLiteral("bad"));
  // A click, a double click, Space and Return on the checked button must leave it checked and run
  // nothing.
  Click(form->RadioButton1);
  QTest::mouseDClick(form->RadioButton1, Qt::LeftButton);
  form->RadioButton1->setFocus();
  Key(Qt::Key_Space);
  Key(Qt::Key_Return);
  EXPECT_TRUE(form->RadioButton1->isChecked());
  // A rerun would have failed on the bad Edit1 text and recorded an error.
  EXPECT_TRUE(errors.Shown().empty());
  EXPECT_TRUE(SamePixels(Working(), colored));
}

TEST_F(WindowTest, ColoringStaysOnWhenItsFirstRunFails) {
  form->Edit2->setText(QStringLiteral("x"));
  // The first detection runs on this click and fails on Edit2.
  Click(form->RadioButton1);
  EXPECT_TRUE(form->RadioButton1->isChecked());
  // Exactly one error, although the button is checked anyway.
  ASSERT_EQ(errors.Shown().size(), 1u);
  EXPECT_EQ(errors.Shown()[0].caption, QStringLiteral("Venule_tests"));
  // The message quotes the field text between doubled apostrophes and ends with a period.
  EXPECT_EQ(errors.Shown()[0].text, QString::fromUtf8("''x'' は整数ではありません."));
  // The failed run leaves the original pixels in the working image.
  EXPECT_TRUE(SamePixels(Working(), Original()));

  // Corrected, the next detection colours.
  form->Edit2->setText(QStringLiteral("0"));
  // Colouring is still on, so a plain detection now gives the coloured result.
  Click(form->Button3);
  EXPECT_TRUE(SamePixels(Working(), Expected({}, true)));
  EXPECT_EQ(errors.Shown().size(), 1u);
}

TEST_F(WindowTest, ABadFieldRestoresTheImageAndIsReportedWithAPeriod) {
  // A successful run first, so restoring the original after the failure is visible.
  Click(form->Button3);
  ASSERT_FALSE(SamePixels(Working(), Original()));
  // Two bad fields at once: Edit5 and Edit1.
  form->Edit5->setText(QStringLiteral(" 12a"));
  form->Edit1->setText(QStringLiteral("1.5"));
  Click(form->Button3);
  ASSERT_EQ(errors.Shown().size(), 1u);
  // Only the first bad field in reading order is reported.
  EXPECT_EQ(errors.Shown()[0].text, QString::fromUtf8("''1.5'' は整数ではありません."));
  // A failed run puts the original back rather than keeping the earlier result.
  EXPECT_TRUE(SamePixels(Working(), Original()));
  form->Edit1->setText(QStringLiteral("255"));
  Click(form->Button3);
  ASSERT_EQ(errors.Shown().size(), 2u);
  // The leading space stays inside the quotes: the text is reported as typed.
  EXPECT_EQ(errors.Shown()[1].text, QString::fromUtf8("'' 12a'' は整数ではありません."));
  // An error does not close the window.
  EXPECT_TRUE(form->isVisible());
}

TEST_F(WindowTest, DetectionUsesEveryFieldAsTyped) {
  DetectionTexts texts;
  // The reference gets the same raw texts, so the test holds however the window parses them.
  texts.rc = "$10";
  texts.gc = "300";
  texts.bc = "  7";
  texts.a = "2500";
  texts.c = "-20";
  texts.cutoff = "120";
  form->Edit1->setText(QStringLiteral("$10"));
  form->Edit2->setText(QStringLiteral("300"));
  form->Edit3->setText(QStringLiteral("  7"));
  form->Edit4->setText(QStringLiteral("2500"));
  form->Edit5->setText(QStringLiteral("-20"));
  form->Edit6->setText(QStringLiteral("120"));
  Click(form->Button3);
  EXPECT_TRUE(SamePixels(Working(), Expected(texts, false)));
  Click(form->RadioButton1);
  EXPECT_TRUE(SamePixels(Working(), Expected(texts, true)));
  // The two modes must differ, or the two checks above could not tell them apart.
  EXPECT_FALSE(SamePixels(Expected(texts, false), Expected(texts, true)));
  // None of these texts, including the dollar sign and the leading spaces, is reported.
  EXPECT_TRUE(errors.Shown().empty());
}

TEST_F(WindowTest, ViewOriginalBringsBackTheSamplePixels) {
  Click(form->Button3);
  ASSERT_TRUE(SamePixels(Working(), Expected({}, false)));
  Click(form->Button5);
  const TBitmap sample = LoadSamplePicture();
  EXPECT_TRUE(SamePixels(Working(), sample));
  EXPECT_TRUE(SamePixels(Original(), sample));
  // Restoring keeps the view at its starting size of 800 x 750.
  EXPECT_EQ(form->Image1->size(), QSize(800, 750));
  Click(form->Button3);
  EXPECT_TRUE(SamePixels(Working(), Expected({}, false)));
}

// A width x height bitmap whose pixel (x, y) is a colour of its own.
TBitmap Pattern(int width, int height) {
  TBitmap bmp(width, height, TPixelFormat::pf24bit);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) bmp.SetPixel(x, y, RGBColor(x % 251, y % 241, (x + y) % 239));
  return bmp;
}

TEST_F(WindowTest, ALargeInstalledImageMakesTheWindowScroll) {
  QScrollBar* horizontal = form->ScrollBox->horizontalScrollBar();
  QScrollBar* vertical = form->ScrollBox->verticalScrollBar();
  EXPECT_FALSE(horizontal->isVisible());
  EXPECT_FALSE(vertical->isVisible());

  // Much larger than the window, so both scroll bars are needed.
  form->InstallImage(Pattern(3000, 2000));
  // Lets the layout and scroll bars react before they are measured.
  QApplication::processEvents();
  EXPECT_EQ(form->Image1->size(), QSize(3000, 2000));
  // 3192 = 192 + 3000 and 2008 = 8 + 2000: the image's offset in the client area plus its size.
  EXPECT_EQ(form->ClientArea->size(), QSize(3192, 2008));
  EXPECT_TRUE(horizontal->isVisible());
  EXPECT_TRUE(vertical->isVisible());
  EXPECT_TRUE(SamePixels(Original(), Working()));

  // The buttons move with the picture.
  const QPoint before = form->Button3->mapTo(form.get(), QPoint(0, 0));
  horizontal->setValue(100);
  vertical->setValue(50);
  // Scrolling by (100, 50) moves Button3 by the same amount, so the controls scroll with the
  // picture.
  EXPECT_EQ(form->Button3->mapTo(form.get(), QPoint(0, 0)), before - QPoint(100, 50));

  // Restoring and detection keep the installed size.
  Click(form->Button5);
  EXPECT_EQ(form->Image1->size(), QSize(3000, 2000));
}

TEST_F(WindowTest, ASmallInstalledImageRemovesTheScrollBarsAgain) {
  form->InstallImage(Pattern(3000, 2000));
  form->InstallImage(Pattern(300, 200));
  QApplication::processEvents();
  EXPECT_EQ(form->Image1->size(), QSize(300, 200));
  // Width is 192 + 300; height 725 + 33 is Button4's bottom edge, which is taller than 8 + 200, so
  // the controls bound the area.
  EXPECT_EQ(form->ClientArea->size(), QSize(192 + 300, 725 + 33));
  EXPECT_FALSE(form->ScrollBox->horizontalScrollBar()->isVisible());
  EXPECT_FALSE(form->ScrollBox->verticalScrollBar()->isVisible());
}

TEST_F(WindowTest, TheViewDrawsTheBitmapClippedWithTheWindowColorBeyondIt) {
  // At start the sample is larger than the view: its top-left part fills the view.
  QImage shown = form->Image1->grab().toImage();
  ASSERT_EQ(shown.size(), QSize(800, 750));
  // Pixels are masked to 24 bits so the alpha byte plays no part.
  for (const QPoint p : {QPoint(0, 0), QPoint(799, 749), QPoint(400, 300), QPoint(123, 700)})
    EXPECT_EQ(shown.pixel(p) & 0xFFFFFF,
              static_cast<QRgb>(qRgb(RedOf(Working().GetPixel(p.x(), p.y())),
                                     GreenOf(Working().GetPixel(p.x(), p.y())),
                                     BlueOf(Working().GetPixel(p.x(), p.y())))) &
                  0xFFFFFF)
        << p.x() << "," << p.y();

  // A smaller 8-bit picture is drawn through its palette; the rest is the window colour.
  TBitmap indexed(3, 2, TPixelFormat::pf8bit);
  indexed.SetPalette({RGBColor(10, 20, 30), RGBColor(200, 100, 50), RGBColor(0, 255, 0)});
  // Pixel (0, 0) takes palette entry 1; (1, 0) keeps index 0 and shows the first entry.
  indexed.MutableScanLine(0)[0] = 1;
  indexed.MutableScanLine(1)[2] = 2;
  // Set directly rather than installed, so the view keeps its 800 x 750 size and most of it lies
  // beyond the bitmap.
  form->Work().working.SetBitmap(indexed);
  form->Image1->update();
  shown = form->Image1->grab().toImage();
  EXPECT_EQ(QColor(shown.pixel(0, 0)), QColor(200, 100, 50));
  EXPECT_EQ(QColor(shown.pixel(1, 0)), QColor(10, 20, 30));
  EXPECT_EQ(QColor(shown.pixel(2, 1)), QColor(0, 255, 0));
  const QColor window = form->palette().color(QPalette::Window);
  EXPECT_EQ(QColor(shown.pixel(3, 0)), window);
  EXPECT_EQ(QColor(shown.pixel(0, 2)), window);
  EXPECT_EQ(QColor(shown.pixel(799, 749)), window);
}

TEST_F(WindowTest, ThirtyTwoBitPicturesIgnoreTheirFourthByte) {
  TBitmap wide(2, 1, TPixelFormat::pf32bit);
  wide.SetPixel(0, 0, RGBColor(1, 2, 3));
  wide.SetPixel(1, 0, RGBColor(250, 128, 7));
  // With four bytes per pixel, bytes 3 and 7 are the fourth bytes of the two pixels; the colours
  // must match either way.
  wide.MutableScanLine(0)[3] = 0x00;
  wide.MutableScanLine(0)[7] = 0x5A;
  form->Work().working.SetBitmap(wide);
  const QImage shown = form->Image1->grab().toImage();
  EXPECT_EQ(QColor(shown.pixel(0, 0)), QColor(1, 2, 3));
  EXPECT_EQ(QColor(shown.pixel(1, 0)), QColor(250, 128, 7));
}

struct CloseCase {
  const char* way;
  std::function<void(TForm1&)> close;
};

TEST(Closing, EveryWayEndsTheEventLoopWithStatusZeroWithoutAsking) {
  // No fixture: each case builds its own form and runs the event loop itself.
  test::App();
  const CloseCase cases[] = {
      {"click on close", [](TForm1& f) { QTest::mouseClick(f.Button4, Qt::LeftButton); }},
      {"Enter on close",
       [](TForm1& f) {
         f.Button4->setFocus();
         QTest::keyClick(f.Button4, Qt::Key_Return);
       }},
      {"Space on close",
       [](TForm1& f) {
         f.Button4->setFocus();
         QTest::keyClick(f.Button4, Qt::Key_Space);
       }},
      {"the window's close request", [](TForm1& f) { f.windowHandle()->close(); }},
  };
  for (const CloseCase& c : cases) {
    SCOPED_TRACE(c.way);
    test::ErrorRecorder errors;
    // A new form per case, destroyed at the end of the iteration.
    TForm1 form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // A zero timer fires only once exec has started, so the close happens inside the running loop.
    QTimer::singleShot(0, &form, [&] { c.close(form); });
    // Only a loop that never ends reaches this.
    QTimer guard;
    guard.setSingleShot(true);
    // A hung loop ends with 99 after 20 s, failing the status check instead of blocking the run.
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    guard.start(20000);
    // Whatever the way, the loop must end with status 0 and the window hidden.
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_FALSE(form.isVisible());
    EXPECT_TRUE(errors.Shown().empty());
  }
}

TEST_F(WindowTest, TheErrorBoxGivesTheFocusBackToTheControlThatHadIt) {
  SetErrorDisplay(nullptr);  // the real message box
  form->Edit4->setText(QStringLiteral("abc"));
  form->Button3->setFocus();
  QString shown;
  // The zero timer fires inside the modal box's own loop, which the Return below opens; it reads
  // the text and closes the box.
  QTimer::singleShot(0, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      shown = box->text();
      QTest::keyClick(box, Qt::Key_Return);
    }
  });
  // Returns only after the box above has been closed.
  Key(Qt::Key_Return);
  EXPECT_EQ(shown, QString::fromUtf8("''abc'' は整数ではありません."));
  EXPECT_TRUE(QTest::qWaitFor([] { return QApplication::activeModalWidget() == nullptr; }));
  // Focus goes back after the box closes, possibly a few events later, hence the wait.
  EXPECT_TRUE(QTest::qWaitFor([this] { return Focused() == QStringLiteral("Button3"); }));
}

// Throws from the watched control's handling of one kind of event.
class ThrowOn : public QObject {
 public:
  explicit ThrowOn(QEvent::Type type) : type_(type) {}
  // Counts throws; only the first matching event throws, so later paints and keys pass and the
  // window keeps working.
  int thrown = 0;

 protected:
  bool eventFilter(QObject* /*watched*/, QEvent* event) override {
    if (event->type() != type_ || thrown > 0) return false;
    ++thrown;
    // The message has no period; the display adds one, as the test checks.
    throw EReadError("failed outside a click");
  }

 private:
  QEvent::Type type_;
};

struct EventCase {
  const char* what;
  QEvent::Type type;
  std::function<void(TForm1&)> raise;
};

// A failure in painting, key or focus handling goes to the same error display as a failed
// click, and the window goes on working.
TEST_F(WindowTest, AFailureOutsideAClickReachesTheErrorDisplay) {
  const EventCase cases[] = {
      {"painting", QEvent::Paint, [](TForm1& f) { f.Image1->repaint(); }},
      {"a key", QEvent::KeyPress,
       [](TForm1& f) {
         f.Edit1->setFocus();
         QTest::keyClick(f.Edit1, Qt::Key_A);
       }},
      {"the focus", QEvent::FocusIn, [](TForm1& f) { f.Edit2->setFocus(Qt::TabFocusReason); }},
  };
  for (const EventCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts with an empty record.
    errors.Clear();
    ThrowOn thrower(c.type);
    // The filter watches all three widgets; each case raises its event on one of them.
    for (QWidget* w : {static_cast<QWidget*>(form->Image1), static_cast<QWidget*>(form->Edit1),
                       static_cast<QWidget*>(form->Edit2)})
      w->installEventFilter(&thrower);
    c.raise(*form);
    // Removed before the checks so that nothing later throws, including events raised by the next
    // case.
    for (QWidget* w : {static_cast<QWidget*>(form->Image1), static_cast<QWidget*>(form->Edit1),
                       static_cast<QWidget*>(form->Edit2)})
      w->removeEventFilter(&thrower);
    // Exactly one throw, so the count of shown errors reflects one failure.
    EXPECT_EQ(thrower.thrown, 1);
    ASSERT_EQ(errors.Shown().size(), 1u);
    EXPECT_EQ(errors.Shown()[0].text, QStringLiteral("failed outside a click."));
    EXPECT_EQ(errors.Shown()[0].caption, QStringLiteral("Venule_tests"));
  }
  // Still working: a click runs its handler.
  Click(form->Button3);
  EXPECT_TRUE(SamePixels(Working(), Expected({}, false)));
}

TEST(WrapBitmap, DrawsFromTheBitmapsOwnRows) {
  // QImage needs the application object.
  test::App();
  TBitmap indexed(5, 3, TPixelFormat::pf8bit);
  indexed.SetPalette({RGBColor(1, 2, 3)});
  for (const TBitmap& b :
       {TBitmap(5, 3, TPixelFormat::pf24bit), TBitmap(5, 3, TPixelFormat::pf32bit), indexed}) {
    const QImage image = WrapBitmap(b);
    EXPECT_EQ(image.size(), QSize(5, 3));
    // The image reads the bitmap's own memory, with the same row stride, so nothing is copied.
    EXPECT_EQ(image.constBits(), b.Bits());
    EXPECT_EQ(static_cast<std::size_t>(image.bytesPerLine()), b.Stride());
  }
  // An empty bitmap gives a null image.
  EXPECT_TRUE(WrapBitmap(TBitmap()).isNull());
}

}  // namespace
}  // namespace venule
