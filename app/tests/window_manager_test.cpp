// The real program under openbox, the way it runs on a user's desktop: the frame the window
// manager adds, its close box and Alt+F4, GTK's file dialog through the platform theme, and
// the picture's menu opened with a real right click and with the context-menu key.
#include <gtest/gtest.h>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "bitmaps.h"
#include "sample.h"
#include "venule/jpeg_image.h"
#include "x_session.h"

namespace venule {
namespace {

using test::Program;
using test::WaitFor;
using test::WindowFrame;
using test::Xdotool;
using test::XServer;

bool HasFrame(const WindowFrame& f) { return f.top > 0 || f.left > 0; }

// The window under its frame, once the window manager has framed it.
struct Framed {
  QString window;
  WindowFrame frame;
};
Framed StartFramed(Program& program) {
  Framed f;
  f.window = program.WaitForMainWindow();
  if (f.window.isEmpty()) return {};
  if (!WaitFor([&] { return HasFrame(f.frame = test::FrameExtents(f.window)); })) return {};
  return f;
}

QSize OuterSize(const Framed& f) {
  const QRect client = test::WindowGeometry(f.window);
  return {client.width() + f.frame.left + f.frame.right,
          client.height() + f.frame.top + f.frame.bottom};
}

// Each test on a private X server under openbox.
class WindowManager : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x.Started()) << "Xvfb did not start";
    wm = std::make_unique<test::WindowManager>(x);
    ASSERT_TRUE(wm->Ready()) << "openbox did not start";
  }

  XServer x;
  std::unique_ptr<test::WindowManager> wm;  // ends before the server
};

TEST_F(WindowManager, OuterSizeIsTheStoredSizeWithTheFrameIncluded) {
  Program program(x);
  const Framed f = StartFramed(program);
  ASSERT_FALSE(f.window.isEmpty()) << "the window was never framed";
  QSize outer;
  EXPECT_TRUE(WaitFor([&] { return (outer = OuterSize(f)) == QSize(1280, 960); }))
      << outer.width() << " x " << outer.height() << " with frame " << f.frame.left << ", "
      << f.frame.right << ", " << f.frame.top << ", " << f.frame.bottom;
}

struct CloseCase {
  const char* what;
  void (*close)(const Framed& f);
};

TEST_F(WindowManager, CloseBoxAndAltF4EndTheProgramWithStatusZero) {
  const CloseCase cases[] = {
      {"close box",
       [](const Framed& f) {
         // The close box is the right-most button of the title bar.
         const QRect client = test::WindowGeometry(f.window);
         const QPoint at(client.right() + f.frame.right - 12, client.top() - f.frame.top / 2);
         Xdotool({"mousemove", "--sync", QString::number(at.x()), QString::number(at.y()), "click",
                  "1"});
       }},
      {"Alt+F4",
       [](const Framed& f) {
         Xdotool({"windowactivate", "--sync", f.window});
         Xdotool({"key", "alt+F4"});
       }},
  };
  for (const CloseCase& c : cases) {
    SCOPED_TRACE(c.what);
    Program program(x);
    const Framed f = StartFramed(program);
    ASSERT_FALSE(f.window.isEmpty()) << "the window was never framed";
    c.close(f);
    EXPECT_TRUE(program.EndedCleanly()) << program.Errors().toStdString();
  }
}

// The environment of a program that takes GTK's file chooser through the platform theme.
QProcessEnvironment GtkTheme() {
  QProcessEnvironment gtk;
  gtk.insert(QStringLiteral("QT_QPA_PLATFORMTHEME"), QStringLiteral("gtk3"));
  // GTK's settings in memory, and no accessibility bus: neither exists on this server.
  gtk.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("memory"));
  gtk.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
  return gtk;
}

// Clicks the button and waits for GTK's file chooser to become the active window; empty
// when it never did.
QString OpenGtkChooser(Program& program, const Framed& f, QPoint button) {
  program.Click(f.window, button);
  QString chooser;
  const bool opened = WaitFor([&] {
    chooser = Xdotool({"getactivewindow"});
    return !chooser.isEmpty() && chooser != f.window &&
           test::Output(QStringLiteral("xprop"), {"-id", chooser, "WM_WINDOW_ROLE"})
               .contains(QStringLiteral("GtkFileChooserDialog"));
  });
  return opened ? chooser : QString();
}

// With the GTK platform theme the load button opens GTK's own file chooser; a path typed
// into it is loaded and becomes the caption.
TEST_F(WindowManager, GtkFileChooserLoadsATypedPath) {
  test::TempDir files;
  const test::PictureFile picture = test::WritePicture(files, "typed in GTK.jpg", 300, 200);
  const std::string& input = picture.path;
  const TBitmap& loaded = picture.pixels;

  Program program(x, {}, GtkTheme());
  const Framed f = StartFramed(program);
  ASSERT_FALSE(f.window.isEmpty()) << "the window was never framed";
  const QRect client = test::WindowGeometry(f.window);

  ASSERT_FALSE(OpenGtkChooser(program, f, QPoint(94, 488)).isEmpty())
      << "GTK's file chooser did not open";
  // A leading "/" opens the chooser's location field.
  Xdotool({"type", "--delay", "30", QString::fromStdString(input)});
  Xdotool({"key", "Return"});
  EXPECT_TRUE(WaitFor([&] { return test::WindowName(f.window) == QString::fromStdString(input); }))
      << test::WindowName(f.window).toStdString();
  const QPoint origin = client.topLeft() + QPoint(test::kImageX, test::kImageY);
  EXPECT_TRUE(WaitFor([&] {
    const QImage screen = x.Grab();
    for (int y = 5; y < 200; y += 40)
      for (int xx = 5; xx < 300; xx += 40) {
        const TColor c = loaded.GetPixel(xx, y);
        if (QColor(screen.pixel(origin + QPoint(xx, y))) != QColor(RedOf(c), GreenOf(c), BlueOf(c)))
          return false;
      }
    return true;
  })) << "the typed file is not shown";
}

// GTK's chooser asks in its own way before a save replaces a file; Esc there goes back to
// the chooser, and Esc again leaves the file and the caption as they were.
TEST_F(WindowManager, GtkFileChooserAsksBeforeASaveReplacesAFile) {
  test::TempDir files;
  const std::string photo = test::WritePicture(files, "photo.jpg", 120, 90).path;
  const test::Bytes before = test::ReadFile(photo);

  Program program(x, {}, GtkTheme());
  const Framed f = StartFramed(program);
  ASSERT_FALSE(f.window.isEmpty()) << "the window was never framed";
  const QString caption = test::WindowName(f.window);
  const QString chooser = OpenGtkChooser(program, f, QPoint(94, 680));
  ASSERT_FALSE(chooser.isEmpty()) << "GTK's file chooser did not open";
  // The name field has the keyboard; a full path typed there names the file. The field's
  // completion list may pop up late and take a Return for itself, so Return is pressed
  // again while the chooser still has the keyboard.
  Xdotool({"key", "ctrl+a"});
  Xdotool({"type", "--delay", "30", QString::fromStdString(photo)});
  QString question;
  QElapsedTimer sincePress;
  ASSERT_TRUE(WaitFor([&] {
    question = Xdotool({"getactivewindow"});
    if (question == chooser && (!sincePress.isValid() || sincePress.elapsed() > 1500)) {
      Xdotool({"key", "Return"});
      sincePress.start();
    }
    return !question.isEmpty() && question != chooser && question != f.window;
  })) << "no question came up";
  EXPECT_TRUE(test::ReadFile(photo) == before);
  Xdotool({"key", "Escape"});
  ASSERT_TRUE(WaitFor([&] { return Xdotool({"getactivewindow"}) == chooser; }))
      << "Esc did not lead back to the chooser";
  Xdotool({"key", "Escape"});
  ASSERT_TRUE(WaitFor([&] { return Xdotool({"getactivewindow"}) == f.window; }))
      << "the chooser did not close";
  EXPECT_EQ(test::WindowName(f.window), caption);
  EXPECT_TRUE(test::ReadFile(photo) == before);
}

// The pixels of a lossless result file.
TBitmap PixelsOf(const QImage& image) {
  return test::PictureOf(image.width(), image.height(), TPixelFormat::pf24bit, [&](int x, int y) {
    const QRgb p = image.pixel(x, y);
    return RGBColor(qRed(p), qGreen(p), qBlue(p));
  });
}

// A real right click on the picture opens its menu there, a click on the first item chooses
// automatic amplification; or the context-menu key opens it from the focused button and the
// keyboard chooses. Either way the screen then shows what venule-batch --auto writes for the
// same photo (the built-in sample saved as a JPEG, as a user would load a photo).
TEST_F(WindowManager, PictureMenuAutomaticAmplificationShowsWhatVenuleBatchWrites) {
  test::TempDir files;
  const std::string photo = files.Write("sample.jpg", EncodeJpeg(LoadSamplePicture(), 100));
  const TBitmap loaded = LoadJpegFile(photo);
  QProcess batch;
  batch.start(QStringLiteral(VENULE_BINARY_DIR "/tools/venule-batch"),
              {"--auto", "--format", "png", QString::fromStdString(photo), "-o",
               QString::fromStdString((files / "out").string())});
  ASSERT_TRUE(batch.waitForFinished(test::kDeadlineMs) && batch.exitCode() == 0);
  const TBitmap expected =
      PixelsOf(QImage(QString::fromStdString((files / "out/sample.png").string())));
  ASSERT_EQ(expected.Width(), loaded.Width());
  // With automatic amplification in force, the lines method's key shows what venule-batch
  // --auto --method lines writes: the pair chosen again for that method.
  batch.start(QStringLiteral(VENULE_BINARY_DIR "/tools/venule-batch"),
              {"--auto", "--method", "lines", "--format", "png", QString::fromStdString(photo),
               "-o", QString::fromStdString((files / "lines").string())});
  ASSERT_TRUE(batch.waitForFinished(test::kDeadlineMs) && batch.exitCode() == 0);
  const TBitmap expectedLines =
      PixelsOf(QImage(QString::fromStdString((files / "lines/sample.png").string())));

  // Where the right click goes, in the picture.
  const QPoint inPicture(test::kImageX + 60, test::kImageY + 40);
  const auto rightClick = [&](const QRect& client) {
    const QPoint at = client.topLeft() + inPicture;
    Xdotool(
        {"mousemove", "--sync", QString::number(at.x()), QString::number(at.y()), "click", "3"});
  };
  const struct {
    const char* what;
    std::function<void(const QRect& client)> open;
    std::function<void(const QRect& client)> choose;
    bool screenshot;  // kept where VENULE_MENU_SCREENSHOT names
  } cases[] = {
      {"right click", rightClick,
       [&](const QRect& client) {
         const QPoint item = client.topLeft() + inPicture + QPoint(60, 12);
         Xdotool({"mousemove", "--sync", QString::number(item.x()), QString::number(item.y()),
                  "click", "1"});
       },
       true},
      {"context-menu key",
       [](const QRect&) {
         Xdotool({"key", "Menu"});
       },
       [](const QRect&) {
         Xdotool({"key", "Down", "Return"});
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Program program(x);
    const Framed f = StartFramed(program);
    ASSERT_FALSE(f.window.isEmpty()) << "the window was never framed";
    ASSERT_TRUE(test::ChooseThroughDialog(program, f.window, QPoint(94, 488),
                                          QStringLiteral("^Open$"), photo));
    const QRect client = test::WindowGeometry(f.window);
    const QPoint origin = client.topLeft() + QPoint(test::kImageX, test::kImageY);
    ASSERT_TRUE(WaitFor([&] { return test::Shows(x.Grab(), origin, loaded); }))
        << "the photo is not shown";
    // The menu covers part of the picture once it is open.
    const auto menuOpen = [&] {
      return WaitFor([&] { return !test::Shows(x.Grab(), origin, loaded); });
    };
    c.open(client);
    ASSERT_TRUE(menuOpen()) << "no menu";
    c.choose(client);
    QImage screen;
    EXPECT_TRUE(WaitFor([&] { return test::Shows(screen = x.Grab(), origin, expected); }))
        << test::MatchSamples(screen, origin, expected).matching << " of "
        << test::MatchSamples(screen, origin, expected).compared << " points show it";
    if (!c.screenshot) {
      Xdotool({"key", "ctrl+shift+l"});
      EXPECT_TRUE(WaitFor([&] { return test::Shows(screen = x.Grab(), origin, expectedLines); }))
          << test::MatchSamples(screen, origin, expectedLines).matching << " of "
          << test::MatchSamples(screen, origin, expectedLines).compared << " points show lines";
    }

    // The menu open over the result, for the README.
    const char* keep = std::getenv("VENULE_MENU_SCREENSHOT");
    if (!keep || !c.screenshot) continue;
    c.open(client);
    QImage before;
    ASSERT_TRUE(WaitFor([&] {
      const QImage now = x.Grab();
      const bool settled = !test::Shows(now, origin, expected) && now == before;
      before = now;
      return settled;
    }));
    before.copy(client).save(QString::fromLocal8Bit(keep));
  }
}

}  // namespace
}  // namespace venule
