// Zoom of the working view: sizes and scroll extents at each step, the keys and the wheel,
// and what the view draws (area averages zoomed out, squares zoomed in).
#include <gtest/gtest.h>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "shown_form.h"
#include "tform1.h"
#include "venule/area_average.h"
#include "window_support.h"

namespace venule {
namespace {

// Colours that change from pixel to pixel, with a dark one-pixel line every fifth column.
TBitmap Pattern(int width, int height, TPixelFormat format = TPixelFormat::pf24bit) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> byte(0, 255);
  TBitmap bmp(width, height, format);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      bmp.SetPixel(x, y, x % 5 == 2 ? 0 : RGBColor(byte(rng), byte(rng), byte(rng)));
  return bmp;
}

// Where the view's pixels differ from the bitmap's colours: the first mismatch, or empty.
std::string FirstDifference(const QImage& shown, const TBitmap& expected, int square = 1) {
  if (shown.width() != expected.Width() * square || shown.height() != expected.Height() * square)
    return "size " + std::to_string(shown.width()) + "x" + std::to_string(shown.height());
  for (int y = 0; y < shown.height(); ++y)
    for (int x = 0; x < shown.width(); ++x) {
      const TColor c = expected.GetPixel(x / square, y / square);
      if (QColor(shown.pixel(x, y)) != QColor(RedOf(c), GreenOf(c), BlueOf(c)))
        return "pixel " + std::to_string(x) + "," + std::to_string(y);
    }
  return {};
}

class ZoomTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::App();
    form = test::ShownForm();
    ASSERT_TRUE(form->isActiveWindow());
  }

  // Keys go where a real keyboard's would: to the focused control.
  void Press(Qt::Key key, int times = 1) {
    for (int i = 0; i < times; ++i) {
      QWidget* target = QApplication::focusWidget();
      ASSERT_NE(target, nullptr);
      QTest::keyClick(target, key, Qt::ControlModifier);
    }
  }
  // A wheel turn over a point of the view; true when the view took it.
  bool Wheel(QPoint at, int angle, Qt::KeyboardModifiers mods = Qt::ControlModifier) {
    QWheelEvent event(at, form->Image1->mapToGlobal(at), QPoint(), QPoint(0, angle), Qt::NoButton,
                      mods, Qt::NoScrollPhase, false);
    event.setAccepted(false);
    QApplication::sendEvent(form->Image1, &event);
    return event.isAccepted();
  }
  QImage Shown(QRect part = {}) {
    return form->Image1->grab(part.isNull() ? form->Image1->rect() : part)
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
  }
  // The window's scroll extent by its rule: the largest right and bottom edges among the
  // visible controls.
  QSize ExpectedExtent() const {
    QSize extent;
    for (QWidget* c : form->ClientArea->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (c->isHidden()) continue;
      extent = extent.expandedTo(QSize(c->geometry().right() + 1, c->geometry().bottom() + 1));
    }
    return extent;
  }
  const TBitmap& Working() { return form->Work().working.Bitmap(); }

  test::ErrorRecorder errors;
  std::unique_ptr<TForm1> form;
};

struct StepCase {
  Qt::Key key;
  int times;
  QSize view;
  bool fitFirst = false;  // Ctrl+0 before the keys
};

TEST_F(ZoomTest, EachStepSizesTheViewAndTheWindowScrollsOverThatSize) {
  const TBitmap photo(3000, 2000, TPixelFormat::pf24bit);
  const StepCase cases[] = {
      {Qt::Key_Minus, 1, {1500, 1000}},
      {Qt::Key_Minus, 2, {750, 500}},
      {Qt::Key_Minus, 4, {188, 125}},
      {Qt::Key_Minus, 40, {12, 8}},
      {Qt::Key_Plus, 1, {6000, 4000}},
      {Qt::Key_Plus, 40, {48000, 32000}},
      // The 1084 x 722 that the room right of and below the view's corner holds, between
      // 1/4 and 1/2; the keys step from there to either power of two.
      {Qt::Key_0, 1, {1084, 722}},
      {Qt::Key_Minus, 1, {750, 500}, true},
      {Qt::Key_Plus, 1, {1500, 1000}, true},
      {Qt::Key_Minus, 2, {375, 250}, true},
  };
  for (const StepCase& c : cases) {
    SCOPED_TRACE(QKeySequence(c.key).toString().toStdString() + " x" + std::to_string(c.times) +
                 (c.fitFirst ? " after Ctrl+0" : ""));
    form->InstallImage(photo);
    if (c.fitFirst) Press(Qt::Key_0);
    Press(c.key, c.times);
    EXPECT_EQ(form->Image1->geometry(), QRect(QPoint(192, 8), c.view));
    EXPECT_EQ(form->ClientArea->size(), ExpectedExtent());
    const QSize viewport = form->ScrollBox->viewport()->size();
    EXPECT_EQ(form->ScrollBox->horizontalScrollBar()->maximum(),
              std::max(0, ExpectedExtent().width() - viewport.width()));
    EXPECT_EQ(form->ScrollBox->verticalScrollBar()->maximum(),
              std::max(0, ExpectedExtent().height() - viewport.height()));
    // Ctrl+1 gives the loaded size back, whatever the zoom was.
    Press(Qt::Key_1);
    EXPECT_EQ(form->Image1->geometry(), QRect(192, 8, 3000, 2000));
    EXPECT_FALSE(form->Image1->Zoomed());
  }
  EXPECT_TRUE(errors.Shown().empty());
}

TEST_F(ZoomTest, FitShowsTheWholeSampleAndCtrl1RestoresTheStartExactly) {
  Press(Qt::Key_0);
  // The whole 896 x 942 sample fits the window at one pixel per pixel.
  EXPECT_EQ(form->Image1->geometry(), QRect(192, 8, 896, 942));
  EXPECT_EQ(FirstDifference(Shown(), Working()), "");
  Press(Qt::Key_1);
  EXPECT_EQ(form->Image1->geometry(), QRect(192, 8, 800, 750));
  EXPECT_EQ(form->ClientArea->size(), QSize(992, 758));
  EXPECT_EQ(form->ScrollBox->horizontalScrollBar()->maximum(), 0);
  EXPECT_EQ(form->ScrollBox->verticalScrollBar()->maximum(), 0);
}

TEST_F(ZoomTest, ZoomKeysLeaveFocusFieldsAndTabOrderAlone) {
  ASSERT_EQ(QApplication::focusWidget(), form->Button2);
  Press(Qt::Key_Minus);
  EXPECT_EQ(form->Image1->ZoomStep(), -1);
  EXPECT_EQ(QApplication::focusWidget(), form->Button2);
  QTest::keyClick(form->Button2, Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), form->Edit1);
  Press(Qt::Key_Plus, 2);
  Press(Qt::Key_1);
  Press(Qt::Key_0);
  EXPECT_EQ(QApplication::focusWidget(), form->Edit1);
  EXPECT_EQ(form->Edit1->text(), QStringLiteral("255"));
  QTest::keyClick(form->Edit1, Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), form->Button3);
  EXPECT_TRUE(errors.Shown().empty());
}

TEST_F(ZoomTest, CtrlWheelKeepsThePointUnderThePointerInPlace) {
  form->InstallImage(TBitmap(3000, 2000, TPixelFormat::pf24bit));
  QScrollBar* h = form->ScrollBox->horizontalScrollBar();
  QScrollBar* v = form->ScrollBox->verticalScrollBar();
  h->setValue(h->maximum() / 2);
  v->setValue(v->maximum() / 2);
  QWidget* viewport = form->ScrollBox->viewport();
  const QPoint onScreen = viewport->rect().center();
  // The picture point under the pointer, in bitmap pixels.
  const QPointF picturePoint = form->Image1->mapFrom(viewport, onScreen);

  struct WheelCase {
    int angle;
    int step;
  };
  // Steps where the window has room to scroll that far; half notches add up.
  for (const WheelCase c : {WheelCase{120, 1}, WheelCase{60, 1}, WheelCase{60, 2},
                            WheelCase{-240, 0}, WheelCase{-120, -1}, WheelCase{120, 0}}) {
    SCOPED_TRACE(c.angle);
    EXPECT_TRUE(Wheel(form->Image1->mapFrom(viewport, onScreen), c.angle));
    ASSERT_EQ(form->Image1->ZoomStep(), c.step);
    const QPointF now = picturePoint * std::ldexp(1.0, c.step);
    const QPoint shownAt = form->Image1->mapTo(viewport, now.toPoint());
    EXPECT_LE((shownAt - onScreen).manhattanLength(), 2);
  }
  EXPECT_EQ(form->Image1->geometry(), QRect(192, 8, 3000, 2000));

  // Without Ctrl the view leaves the wheel to the window, which scrolls as it did.
  EXPECT_FALSE(Wheel(form->Image1->mapFrom(viewport, onScreen), 120, Qt::NoModifier));
  EXPECT_FALSE(form->Image1->Zoomed());

  // A storm of notches stops at the smallest and the largest step.
  for (int i = 0; i < 50; ++i) Wheel({5, 5}, 120);
  EXPECT_EQ(form->Image1->ZoomStep(), TImage::kMaxZoomStep);
  for (int i = 0; i < 100; ++i) Wheel({0, 0}, -120);
  EXPECT_EQ(form->Image1->ZoomStep(), TImage::kMinZoomStep);
}

TEST_F(ZoomTest, OutShowsAreaAveragesInShowsSquaresAndCommandsKeepTheZoom) {
  form->InstallImage(Pattern(37, 29));
  Press(Qt::Key_Minus, 2);
  EXPECT_EQ(FirstDifference(Shown(), AreaAverage(Working(), 2)), "");

  // Detection and the original keep the zoom; the view follows the new pixels.
  QTest::mouseClick(form->Button3, Qt::LeftButton);
  ASSERT_TRUE(errors.Shown().empty());
  EXPECT_EQ(form->Image1->ZoomStep(), -2);
  EXPECT_EQ(FirstDifference(Shown(), AreaAverage(Working(), 2)), "");
  QTest::mouseClick(form->Button5, Qt::LeftButton);
  EXPECT_EQ(form->Image1->ZoomStep(), -2);
  EXPECT_EQ(FirstDifference(Shown(), AreaAverage(Working(), 2)), "");

  Press(Qt::Key_Plus, 4);
  ASSERT_EQ(form->Image1->ZoomStep(), 2);
  EXPECT_EQ(FirstDifference(Shown(), Working(), 4), "");

  // A new picture comes in at one pixel per pixel.
  form->InstallImage(Pattern(20, 10, TPixelFormat::pf8bit));
  EXPECT_FALSE(form->Image1->Zoomed());
  EXPECT_EQ(form->Image1->geometry(), QRect(192, 8, 20, 10));
}

// At 1/2 the reduced copy is made in squares as parts of it are drawn: a piece inside one
// square first, then the whole view, each equal to the whole copy's pixels there.
TEST_F(ZoomTest, HalfSizeViewMadePieceByPieceShowsTheAreaAverages) {
  form->InstallImage(Pattern(1100, 700));
  Press(Qt::Key_Minus);
  ASSERT_EQ(form->Image1->ZoomStep(), -1);
  const TBitmap whole = AreaAverage(Working(), 1);
  ASSERT_EQ(form->Image1->size(), QSize(whole.Width(), whole.Height()));
  const QRect piece(300, 20, 150, 60);
  TBitmap expected(piece.width(), piece.height(), TPixelFormat::pf32bit);
  for (int y = 0; y < piece.height(); ++y)
    for (int x = 0; x < piece.width(); ++x)
      expected.SetPixel(x, y, whole.GetPixel(piece.x() + x, piece.y() + y));
  EXPECT_EQ(FirstDifference(Shown(piece), expected), "");
  EXPECT_EQ(FirstDifference(Shown(), whole), "");
}

// A shown pixel is the exact mean rounded to a whole level; a point sample or a smoothing
// filter of these patterns is off by tens of levels.
constexpr double kRounding = 0.5 + 1e-6;  // and the reference's floating-point error

// Ctrl+0 on a picture that fits between two powers of two: the largest size that fits,
// every pixel the mean of its area of the picture; commands keep that zoom, and the keys
// step to the powers on either side.
TEST_F(ZoomTest, FitBetweenTwoPowersShowsTheAreaMeansAtTheLargestScaleThatFits) {
  const QSize room = form->ScrollBox->viewport()->size() - QSize(192, 8);
  const struct {
    const char* what;
    QSize picture;
    QSize fit;
    int below;  // the power of two just below the fit
  } cases[] = {
      {"wide", {1700, 900}, {room.width(), 900 * room.width() / 1700}, -1},
      {"tall", {900, 3000}, {900 * room.height() / 3000, room.height()}, -2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    form->InstallImage(Pattern(c.picture.width(), c.picture.height()));
    Press(Qt::Key_0);
    ASSERT_EQ(form->Image1->size(), c.fit);
    EXPECT_TRUE(form->Image1->Fitted());
    EXPECT_LE(test::LargestDeviation(Shown(), {}, Working(), c.fit), kRounding);

    QTest::mouseClick(form->Button3, Qt::LeftButton);
    ASSERT_TRUE(errors.Shown().empty());
    EXPECT_EQ(form->Image1->size(), c.fit);
    EXPECT_LE(test::LargestDeviation(Shown(), {}, Working(), c.fit), kRounding);

    Press(Qt::Key_Minus);
    EXPECT_EQ(form->Image1->ZoomStep(), c.below);
    EXPECT_EQ(FirstDifference(Shown(), AreaAverage(Working(), -c.below)), "");
    Press(Qt::Key_0);
    Press(Qt::Key_Plus);
    EXPECT_EQ(form->Image1->ZoomStep(), c.below + 1);
  }
}

TEST_F(ZoomTest, TinyAndVeryWidePicturesGiveSensibleViews) {
  TBitmap dot(1, 1, TPixelFormat::pf24bit);
  dot.SetPixel(0, 0, RGBColor(10, 200, 30));
  form->InstallImage(dot);
  Press(Qt::Key_0);
  EXPECT_EQ(form->Image1->size(), QSize(1, 1));
  Press(Qt::Key_Minus, 12);
  EXPECT_EQ(form->Image1->size(), QSize(1, 1));
  EXPECT_EQ(FirstDifference(Shown(), dot), "");
  Press(Qt::Key_Plus, 20);
  EXPECT_EQ(FirstDifference(Shown(), dot, 16), "");

  form->InstallImage(Pattern(65500, 2));
  Press(Qt::Key_0);
  const QSize room = form->ScrollBox->viewport()->size() - QSize(192, 8);
  EXPECT_EQ(form->Image1->size(), QSize(room.width(), 1));
  EXPECT_LE(test::LargestDeviation(Shown(), {}, Working(), form->Image1->size()), kRounding);
  Press(Qt::Key_Plus, 20);
  EXPECT_EQ(form->Image1->size(), QSize(65500 * 16, 32));
  TBitmap left(10, 2, TPixelFormat::pf24bit);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 10; ++x) left.SetPixel(x, y, Working().GetPixel(x, y));
  EXPECT_EQ(FirstDifference(Shown(QRect(0, 0, 160, 32)), left, 16), "");
  EXPECT_TRUE(errors.Shown().empty());
}

}  // namespace
}  // namespace venule
