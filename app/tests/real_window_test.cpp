// Runs the real program on a private X server, presses its buttons and types into it with
// xdotool, and reads the screen back.
#include <gtest/gtest.h>
#include <QClipboard>
#include <QColor>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QRegularExpression>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "sample.h"
#include "venule/area_average.h"
#include "venule/detection.h"
#include "venule/jpeg_image.h"
#include "window_support.h"
#include "x_session.h"

namespace venule {
namespace {

using test::MatchSamples;
using test::Output;
using test::Program;
using test::Shows;
using test::WaitFor;
using test::Xdotool;
using test::XServer;

TBitmap Emphasis(const TBitmap& picture, const DetectionTexts& texts = {}) {
  Workspace ws;
  ws.original.SetBitmap(picture);
  RunDetection(ws, texts, false);
  return ws.WorkingBitmap();
}

// The program started and its main window shown with the built-in picture in it.
struct Started {
  QString window;
  QPoint imageOrigin;
};
Started Start(const XServer& x, Program& program) {
  Started s;
  s.window = program.WaitForMainWindow();
  if (s.window.isEmpty()) return s;
  s.imageOrigin = test::WindowGeometry(s.window).topLeft() + QPoint(test::kImageX, test::kImageY);
  const TBitmap sample = LoadSamplePicture();
  if (!WaitFor([&] { return Shows(x.Grab(), s.imageOrigin, sample); })) s.window.clear();
  return s;
}

// Control centres in the client area.
constexpr QPoint kLoad(94, 488);
constexpr QPoint kDetect(94, 552);
constexpr QPoint kSave(94, 680);
constexpr QPoint kClose(94, 741);
constexpr QPoint kEdit1(32, 162);
constexpr QPoint kEdit4(42, 333);

// The detection with the fields as they start, and with an amplification typed into its
// field: 2932 is what venule-batch --auto picks for the built-in picture, and the README
// shows that screen. Each screen can be kept as a screenshot.
TEST(RealWindow, DetectionShowsTheEmphasisAndCloseEndsWithStatusZero) {
  const struct {
    const char* what;
    std::string amplification;  // typed into Edit4; empty: as it starts
    const char* screenshot;     // names the file to keep the screen in
  } cases[] = {
      {"fields as they start", "", "VENULE_SCREENSHOT"},
      {"amplification typed in", "2932", "VENULE_VEINS_SCREENSHOT"},
  };
  XServer x;
  ASSERT_TRUE(x.Started()) << "Xvfb did not start";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Program program(x);
    const Started s = Start(x, program);
    ASSERT_FALSE(s.window.isEmpty()) << "the window with the sample never appeared";
    const QRect g = test::WindowGeometry(s.window);
    EXPECT_EQ(g.size(), QSize(1280, 960));

    DetectionTexts texts;
    if (!c.amplification.empty()) {
      texts.a = c.amplification;
      program.Click(s.window, kEdit4);
      Xdotool({"key", "ctrl+a", "BackSpace"});
      Xdotool({"type", QString::fromStdString(texts.a)});
    }
    const TBitmap emphasis = Emphasis(LoadSamplePicture(), texts);
    program.Click(s.window, kDetect);
    QImage shown;
    EXPECT_TRUE(WaitFor([&] {
      shown = x.Grab();
      return Shows(shown, s.imageOrigin, emphasis);
    })) << "only "
        << MatchSamples(shown, s.imageOrigin, emphasis).matching << " sampled pixels show it";
    if (const char* keep = std::getenv(c.screenshot))
      shown.copy(g).save(QString::fromLocal8Bit(keep));

    program.Click(s.window, kClose);
    EXPECT_TRUE(program.EndedCleanly()) << program.Errors().toStdString();
  }
}

// The first line of dark text from the top of the area: the horizontal extent of its ink.
QRect FirstTextLine(const QImage& screen, const QRect& area) {
  auto dark = [&](int x, int y) {
    const QColor c(screen.pixel(x, y));
    return c.red() < 110 && c.green() < 110 && c.blue() < 110;
  };
  QRect line;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    QRect row;
    for (int x = area.left(); x <= area.right(); ++x)
      if (dark(x, y)) row |= QRect(x, y, 1, 1);
    if (row.isNull() && !line.isNull()) break;
    line |= row;
  }
  return line;
}

struct FieldTextCase {
  const char* what;
  QString typed;   // typed into Edit1 with the keyboard
  QString pasted;  // or pasted from the clipboard
  QString shown;   // the text the box shows
};

// A failed detection: the box shows the whole field text as it stands, and behind it the
// window already shows the original picture that the detection restored.
TEST(RealWindow, FailedDetectionShowsTheFieldTextLiterallyInFrontOfTheOriginal) {
  const QString tail = QString::fromUtf8("'' は整数ではありません.");
  const FieldTextCase cases[] = {
      {"markup", QStringLiteral("<b>1<br>x"), {}, "''<b>1<br>x" + tail},
      {"entity and italics", QStringLiteral("&amp;<i>2"), {}, "''&amp;<i>2" + tail},
      {"a NUL", {}, QString::fromUtf8("1\0x", 3), QString::fromUtf8("''1\u2400x") + tail},
  };
  XServer x;
  ASSERT_TRUE(x.Started()) << "Xvfb did not start";
  const TBitmap sample = LoadSamplePicture();
  const TBitmap emphasis = Emphasis(sample);
  for (const FieldTextCase& c : cases) {
    SCOPED_TRACE(c.what);
    Program program(x);
    const Started s = Start(x, program);
    ASSERT_FALSE(s.window.isEmpty()) << "the window with the sample never appeared";
    program.Click(s.window, kDetect);
    ASSERT_TRUE(WaitFor([&] { return Shows(x.Grab(), s.imageOrigin, emphasis); }));

    program.Click(s.window, kEdit1);
    Xdotool({"key", "ctrl+a", "BackSpace"});
    if (!c.typed.isEmpty()) Xdotool({"type", c.typed});
    if (!c.pasted.isEmpty()) {
      QGuiApplication::clipboard()->setText(c.pasted);
      Xdotool({"key", "ctrl+v"});
    }
    program.Click(s.window, kDetect);
    const QString box = test::WaitForWindow(QStringLiteral("^venule$"));
    ASSERT_FALSE(box.isEmpty()) << "no error box";
    const QRect boxRect = test::WindowGeometry(box);
    QImage screen;
    QRect line;
    const QFontMetrics font(QGuiApplication::font());
    // Behind the box, outside its rectangle, the restored original; in the box, once it is
    // painted, a first line of text no taller than one line of the font.
    EXPECT_TRUE(WaitFor([&] {
      screen = x.Grab();
      line = FirstTextLine(screen, boxRect);
      return Shows(screen, s.imageOrigin, sample, boxRect.adjusted(-2, -2, 2, 2)) &&
             line.height() > 0 && line.height() < font.height() + 2;
    })) << MatchSamples(screen, s.imageOrigin, sample, boxRect).matching
        << " of " << MatchSamples(screen, s.imageOrigin, sample, boxRect).compared
        << " picture points; text line " << line.height() << " px high";
    // The text is one line as wide as the literal text in the box's font.
    EXPECT_NEAR(line.width(), font.horizontalAdvance(c.shown), 6) << "ink " << line.width();
    Xdotool({"key", "Return"});
    EXPECT_TRUE(WaitFor([&] { return test::FindWindow(QStringLiteral("^venule$")).isEmpty(); }));
  }
}

using test::OpenDialog;

void Choose(Program& program, const QString& window, QPoint button, const QString& dialogName,
            const std::string& path) {
  ASSERT_TRUE(test::ChooseThroughDialog(program, window, button, dialogName, path))
      << "no dialog " << dialogName.toStdString() << " with the focus";
}

std::vector<std::string> Entries(const std::filesystem::path& folder) {
  std::vector<std::string> found;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
    found.push_back(e.path().string());
  return found;
}

// A whole session through Qt's own file dialogs: load, detection, save, close. The caption
// is each chosen path character for character, and the program's home folder stays empty.
TEST(RealWindow, SessionShowsEachChosenPathExactlyAndWritesNoOtherFile) {
  XServer x;
  ASSERT_TRUE(x.Started()) << "Xvfb did not start";
  test::TempDir files;
  const test::PictureFile picture = test::WritePicture(files, "a[*] <i>&amp;.jpg", 400, 300);
  const std::string& input = picture.path;
  const TBitmap& loaded = picture.pixels;
  const std::string output = (files / "b[*][*].jpg").string();

  Program program(x);
  const Started s = Start(x, program);
  ASSERT_FALSE(s.window.isEmpty()) << "the window with the sample never appeared";

  Choose(program, s.window, kLoad, QStringLiteral("^Open$"), input);
  EXPECT_TRUE(WaitFor([&] { return test::WindowName(s.window) == QString::fromStdString(input); }))
      << test::WindowName(s.window).toStdString();
  EXPECT_TRUE(WaitFor([&] { return Shows(x.Grab(), s.imageOrigin, loaded); }));

  program.Click(s.window, kDetect);
  EXPECT_TRUE(WaitFor([&] { return Shows(x.Grab(), s.imageOrigin, Emphasis(loaded)); }));

  Choose(program, s.window, kSave, QStringLiteral("^Save As$"), output);
  EXPECT_TRUE(WaitFor([&] { return test::WindowName(s.window) == QString::fromStdString(output); }))
      << test::WindowName(s.window).toStdString();
  EXPECT_TRUE(WaitFor([&] { return std::filesystem::exists(output); }));

  program.Click(s.window, kClose);
  EXPECT_TRUE(program.EndedCleanly()) << program.Errors().toStdString();
  EXPECT_EQ(Entries(program.Home()), std::vector<std::string>{});
  EXPECT_EQ(LoadJpegFile(output).Width(), 400);
}

// The save dialog starts with the last save's name, so Save and Enter on the next photo
// used to replace the last result unasked. Now a question comes up and takes the keyboard;
// Enter declines it, Esc then closes the dialog, and the result is as it was. "y" agrees.
TEST(RealWindow, SaveAndEnterOnTheLastResultAsksFirst) {
  XServer x;
  ASSERT_TRUE(x.Started()) << "Xvfb did not start";
  test::TempDir files;
  const test::PictureFile first = test::WritePicture(files, "first.jpg", 300, 200);
  const test::PictureFile next = test::WritePicture(files, "next.jpg", 240, 180);
  const std::string result = (files / "result.jpg").string();
  const auto resultHolds = [&](const TBitmap& shown) {
    return std::filesystem::exists(result) && test::ReadFile(result) == EncodeJpeg(shown, 100);
  };
  Program program(x);
  const Started s = Start(x, program);
  ASSERT_FALSE(s.window.isEmpty()) << "the window with the sample never appeared";
  const auto showing = [&](const TBitmap& picture) {
    return WaitFor([&] { return Shows(x.Grab(), s.imageOrigin, picture); });
  };
  const auto caption = [&] { return test::WindowName(s.window).toStdString(); };

  Choose(program, s.window, kLoad, QStringLiteral("^Open$"), first.path);
  ASSERT_TRUE(showing(first.pixels));
  program.Click(s.window, kDetect);
  ASSERT_TRUE(showing(Emphasis(first.pixels)));
  Choose(program, s.window, kSave, QStringLiteral("^Save As$"), result);
  ASSERT_TRUE(WaitFor([&] { return resultHolds(Emphasis(first.pixels)); }));

  Choose(program, s.window, kLoad, QStringLiteral("^Open$"), next.path);
  ASSERT_TRUE(showing(next.pixels));
  program.Click(s.window, kDetect);
  ASSERT_TRUE(showing(Emphasis(next.pixels)));

  // Save, Enter: the preset is the last result.
  QString dialog = OpenDialog(program, s.window, kSave, QStringLiteral("^Save As$"));
  ASSERT_FALSE(dialog.isEmpty()) << "no save dialog with the focus";
  Xdotool({"key", "Return"});
  QString question;
  ASSERT_TRUE(WaitFor([&] {
    question = Xdotool({"getwindowfocus"});
    return !question.isEmpty() && question != dialog && question != s.window;
  })) << "no question took the keyboard";
  Xdotool({"key", "Return"});
  ASSERT_TRUE(WaitFor([&] {
    const QString shown = Xdotool({"search", "--onlyvisible", "--name", "^Save As$"});
    return shown == dialog;
  })) << "Enter did not close the question, or closed the dialog too";
  // With no window manager the focus is given back by hand once the question is gone.
  Xdotool({"windowfocus", "--sync", dialog});
  Xdotool({"key", "Escape"});
  ASSERT_TRUE(WaitFor([&] { return test::FindWindow(QStringLiteral("^Save As$")).isEmpty(); }));
  EXPECT_EQ(caption(), next.path);
  EXPECT_TRUE(resultHolds(Emphasis(first.pixels)));
  EXPECT_TRUE(showing(Emphasis(next.pixels)));

  // Save, Enter, y: replaced on purpose.
  dialog = OpenDialog(program, s.window, kSave, QStringLiteral("^Save As$"));
  ASSERT_FALSE(dialog.isEmpty()) << "no save dialog with the focus";
  Xdotool({"key", "Return"});
  ASSERT_TRUE(WaitFor([&] {
    question = Xdotool({"getwindowfocus"});
    return !question.isEmpty() && question != dialog && question != s.window;
  })) << "no question the second time";
  Xdotool({"key", "y"});
  EXPECT_TRUE(WaitFor([&] { return resultHolds(Emphasis(next.pixels)); }));
  EXPECT_TRUE(WaitFor([&] { return caption() == result; })) << caption();

  program.Click(s.window, kClose);
  EXPECT_TRUE(program.EndedCleanly()) << program.Errors().toStdString();
}

// Qt's own options (mirrored layout, a window geometry, a style) given as arguments change
// nothing: the window has its stored size and the picture its stored place.
TEST(RealWindow, ArgumentsAreIgnored) {
  XServer x;
  ASSERT_TRUE(x.Started()) << "Xvfb did not start";
  Program program(
      x, {QStringLiteral("-reverse"), QStringLiteral("-qwindowgeometry"),
          QStringLiteral("640x480+7+7"), QStringLiteral("-style"), QStringLiteral("windows")});
  const Started s = Start(x, program);
  ASSERT_FALSE(s.window.isEmpty()) << "the sample is not at its place";
  EXPECT_EQ(test::WindowGeometry(s.window).size(), QSize(1280, 960));
  program.Click(s.window, kClose);
  EXPECT_TRUE(program.EndedCleanly()) << program.Errors().toStdString();
}

// "venule FILE", as a desktop's "Open with" starts it: the window comes up with the photo
// on view and its path as the caption. A file that cannot be read brings up the error box
// over the window, which keeps the sample.
TEST(RealWindow, AFileNamedOnTheCommandLineIsShownOrRefusedWithAnErrorBox) {
  XServer x;
  ASSERT_TRUE(x.Started()) << "Xvfb did not start";
  test::TempDir files;
  const test::PictureFile picture = test::WritePicture(files, "arm photo.jpg", 400, 300);
  const std::string missing = (files / "gone.jpg").string();
  const struct {
    const char* what;
    std::string path;
    bool readable;
  } cases[] = {{"a photo", picture.path, true}, {"a missing file", missing, false}};
  const TBitmap sample = LoadSamplePicture();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Program program(x, {QString::fromStdString(c.path)});
    const QString window =
        test::WaitForWindow(QRegularExpression::escape(QString::fromStdString(c.path)));
    ASSERT_FALSE(window.isEmpty()) << "no window named after the file";
    const QPoint origin =
        test::WindowGeometry(window).topLeft() + QPoint(test::kImageX, test::kImageY);
    QString box;
    if (!c.readable) {
      box = test::WaitForWindow(QStringLiteral("^venule$"));
      EXPECT_FALSE(box.isEmpty()) << "no error box";
    }
    const QRect boxRect =
        box.isEmpty() ? QRect() : test::WindowGeometry(box).adjusted(-2, -2, 2, 2);
    const TBitmap& expected = c.readable ? picture.pixels : sample;
    QImage shown;
    EXPECT_TRUE(WaitFor([&] {
      shown = x.Grab();
      return Shows(shown, origin, expected, boxRect);
    })) << MatchSamples(shown, origin, expected, boxRect).matching
        << " of " << MatchSamples(shown, origin, expected, boxRect).compared
        << " sampled pixels show it";
    if (!box.isEmpty()) {
      Xdotool({"key", "Return"});
      EXPECT_TRUE(WaitFor([&] { return test::FindWindow(QStringLiteral("^venule$")).isEmpty(); }));
    }
    program.Click(window, kClose);
    EXPECT_TRUE(program.EndedCleanly()) << program.Errors().toStdString();
  }
}

// A fontconfig setup in the folder that sees only the font files of these packages, with
// the system's own rules; its cache stays in the folder too.
QString FontsOnlyOf(const test::TempDir& folder, const QStringList& packages) {
  const std::filesystem::path fonts = folder / "fonts";
  std::filesystem::create_directories(fonts);
  int linked = 0;
  for (const QString& file :
       Output(QStringLiteral("dpkg"), QStringList{"-L"} + packages).split('\n')) {
    if (!file.endsWith(".ttf") && !file.endsWith(".ttc") && !file.endsWith(".otf")) continue;
    const std::filesystem::path target = file.toStdString();
    std::filesystem::create_symlink(target, fonts / target.filename());
    ++linked;
  }
  if (linked == 0) return {};
  const std::filesystem::path conf = folder / "fonts.conf";
  test::WriteText(
      conf,
      "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
      "<fontconfig>\n  <dir>" +
          fonts.string() + "</dir>\n  <cachedir>" + (folder / "cache").string() +
          "</cachedir>\n  <include ignore_missing=\"yes\">/etc/fonts/conf.d</include>\n"
          "</fontconfig>\n");
  return QString::fromStdString(conf.string());
}

// With only the fonts of a machine that has the run set (fonts-noto-cjk, and the
// fonts-dejavu-core that fontconfig brings; no DejaVu Sans Condensed), the two "Emphasis:"
// labels end left of the picture: the picture's columns beside them show the sample's own
// pixels, and the labels' text is there, left of it.
TEST(RealWindow, EmphasisLabelsStayClearOfThePictureWithTheRunSetsFonts) {
  XServer x;
  ASSERT_TRUE(x.Started()) << "Xvfb did not start";
  test::TempDir folder;
  const QString conf = FontsOnlyOf(folder, {"fonts-noto-cjk", "fonts-dejavu-core"});
  ASSERT_FALSE(conf.isEmpty()) << "no font files of fonts-noto-cjk and fonts-dejavu-core";
  QProcessEnvironment env;
  env.insert(QStringLiteral("FONTCONFIG_FILE"), conf);
  Program program(x, {}, env);
  const QString window = program.WaitForMainWindow();
  ASSERT_FALSE(window.isEmpty()) << "no window";
  const QPoint client = test::WindowGeometry(window).topLeft();
  const TBitmap sample = LoadSamplePicture();
  const auto dark = [](QRgb c) { return qRed(c) + qGreen(c) + qBlue(c) < 300; };
  struct Strip {
    int covered = 0;    // picture pixels beside the labels that do not show the sample
    int inkRight = -1;  // the rightmost dark pixel of the labels' rows, in the client area
  };
  // Rows of the two labels, Label5 (from y 295) and Label7 (from y 375), in client pixels.
  const auto look = [&](const QImage& screen) {
    Strip strip;
    for (const int top : {295, 375}) {
      for (int y = top; y < top + 20; ++y) {
        for (int cx = 8; cx < test::kImageX + 24; ++cx) {
          const QRgb shown = screen.pixel(client + QPoint(cx, y));
          if (cx < test::kImageX) {
            if (dark(shown)) strip.inkRight = std::max(strip.inkRight, cx);
            continue;
          }
          const TColor c = sample.GetPixel(cx - test::kImageX, y - test::kImageY);
          if (QColor(shown) != QColor(RedOf(c), GreenOf(c), BlueOf(c))) ++strip.covered;
        }
      }
    }
    return strip;
  };
  Strip strip;
  EXPECT_TRUE(WaitFor([&] {
    strip = look(x.Grab());
    return strip.covered == 0 && strip.inkRight > 100;
  })) << strip.covered
      << " picture pixels beside the labels covered; their text ends at x " << strip.inkRight;
  EXPECT_LT(strip.inkRight, test::kImageX - 2);
  if (const char* keep = std::getenv("VENULE_LABELS_SCREENSHOT"))
    x.Grab().copy(test::WindowGeometry(window)).save(QString::fromLocal8Bit(keep));
  program.Click(window, kClose);
  EXPECT_TRUE(program.EndedCleanly()) << program.Errors().toStdString();
}

// How many pixels of the screen area at origin differ from the bitmap's colours.
int DifferingPixels(const QImage& screen, QPoint origin, const TBitmap& expected) {
  int differing = 0;
  for (int y = 0; y < expected.Height(); ++y)
    for (int x = 0; x < expected.Width(); ++x) {
      const TColor c = expected.GetPixel(x, y);
      const QPoint at = origin + QPoint(x, y);
      if (!screen.rect().contains(at) ||
          QColor(screen.pixel(at)) != QColor(RedOf(c), GreenOf(c), BlueOf(c)))
        ++differing;
    }
  return differing;
}

// A photo more than twice too large for the window, loaded through the open dialog: Ctrl+0
// shows all of it at the largest scale that fits, 0.4475, every screen pixel the mean of its
// area of the photo; Ctrl+- then steps to a quarter, each pixel the mean of 4 x 4.
TEST(RealWindow, CtrlZeroFitsALargePhotoAsAreaAverages) {
  XServer x;
  ASSERT_TRUE(x.Started()) << "Xvfb did not start";
  test::TempDir files;
  const test::PictureFile picture = test::WritePicture(files, "photo.jpg", 2400, 1800);
  const std::string& input = picture.path;
  const TBitmap& loaded = picture.pixels;
  Program program(x);
  const Started s = Start(x, program);
  ASSERT_FALSE(s.window.isEmpty()) << "the window with the sample never appeared";
  Choose(program, s.window, kLoad, QStringLiteral("^Open$"), input);
  ASSERT_TRUE(WaitFor([&] {
    return test::FindWindow(QStringLiteral("^Open$")).isEmpty() &&
           test::WindowName(s.window) == QString::fromStdString(input);
  }));

  // With no window manager the focus is given back by hand once the dialog is gone.
  Xdotool({"windowfocus", "--sync", s.window});
  Xdotool({"key", "ctrl+0"});
  // The window's scroll box leaves the view 1074 pixels right of its corner, and more than
  // 805 below it: the photo's width fills them.
  const QSize fit(1074, 1800 * 1074 / 2400);
  // Each pixel is the exact mean rounded to a whole level.
  constexpr double kRounding = 0.5 + 1e-6;  // and the reference's floating-point error
  QImage shown;
  EXPECT_TRUE(WaitFor([&] {
    shown = x.Grab();
    return test::LargestDeviation(shown, s.imageOrigin, loaded, fit) <= kRounding;
  })) << test::LargestDeviation(shown, s.imageOrigin, loaded, fit)
      << " levels off the area means";
  // Below the fitted picture, the window's background.
  const QColor below(shown.pixel(s.imageOrigin + QPoint(500, fit.height() + 20)));
  EXPECT_EQ(below, QColor(shown.pixel(s.imageOrigin + QPoint(500, fit.height() + 60))));
  if (const char* keep = std::getenv("VENULE_FIT_SCREENSHOT"))
    shown.copy(test::WindowGeometry(s.window)).save(QString::fromLocal8Bit(keep));

  Xdotool({"key", "ctrl+minus"});
  const TBitmap quarter = AreaAverage(loaded, 2);
  EXPECT_TRUE(WaitFor([&] {
    shown = x.Grab();
    return DifferingPixels(shown, s.imageOrigin, quarter) == 0;
  })) << DifferingPixels(shown, s.imageOrigin, quarter)
      << " of 600 x 450 pixels differ";

  program.Click(s.window, kClose);
  EXPECT_TRUE(program.EndedCleanly()) << program.Errors().toStdString();
}

}  // namespace
}  // namespace venule
