// The real program on a private X server: the server, a window manager where a test wants
// one, the program with an empty home folder of its own, xdotool to press and type, and the
// screen read back. Every wait is for a condition, bounded by a generous deadline.
#pragma once

#include <sys/types.h>
#include <QImage>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "test_support.h"
#include "venule/bitmap.h"

class QGuiApplication;

namespace venule::test {

inline constexpr int kDeadlineMs = 60000;

// Waits until the condition holds, taking the test process's own events meanwhile (its
// clipboard is served from there). False when the deadline passed first.
bool WaitFor(const std::function<bool()>& condition);

// A program's standard output, trimmed; empty when it did not finish in time.
QString Output(const QString& program, const QStringList& args);
QString Xdotool(const QStringList& args);

// A private Xvfb that picks a free display number itself, and this process connected to it
// to read the screen. One per test process.
class XServer {
 public:
  XServer();
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;
  bool Started() const { return !display_.empty(); }
  const std::string& Display() const { return display_; }
  QImage Grab() const;

 private:
  pid_t pid_ = -1;
  std::string display_;
  std::unique_ptr<QGuiApplication> app_;
};

// openbox with its stock configuration, as on a user's desktop; ready once it has announced
// itself on the root window.
class WindowManager {
 public:
  explicit WindowManager(const XServer& x);
  ~WindowManager();
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;
  bool Ready() const { return ready_; }

 private:
  TempDir home_;
  QProcess process_;
  bool ready_ = false;
};

struct WindowFrame {
  int left = 0, right = 0, top = 0, bottom = 0;
};

QRect WindowGeometry(const QString& id);  // the client area, in screen coordinates
QString WindowName(const QString& id);
// The frame a window manager put around the window; all zero without one.
WindowFrame FrameExtents(const QString& id);
// The first visible window whose name matches the regular expression, now or once it has
// appeared; empty when there is none.
QString FindWindow(const QString& nameRegex);
QString WaitForWindow(const QString& nameRegex);

// The program on the server, with HOME and XDG_CONFIG_HOME an empty folder of its own.
class Program {
 public:
  explicit Program(const XServer& x, const QStringList& arguments = {},
                   const QProcessEnvironment& extra = {});
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  const std::filesystem::path& Home() const { return home_.path(); }
  // The main window by its stored caption; empty when it never appeared.
  QString WaitForMainWindow();
  // Presses the mouse at a point of a window's client area.
  void Click(const QString& window, QPoint at);
  // True when the program ended by itself in time with status 0.
  bool EndedCleanly();
  QString Errors() { return QString::fromLocal8Bit(process_.readAllStandardError()); }

 private:
  TempDir home_;
  TempDir runtime_;
  QProcess process_;
};

// Clicks the button and waits for the file dialog it opens to take the keyboard; empty
// when none came or it never got the focus.
QString OpenDialog(Program& program, const QString& window, QPoint button,
                   const QString& dialogName);
// Answers the file dialog that the click opens by typing the path into it; false when no
// dialog took the keyboard.
bool ChooseThroughDialog(Program& program, const QString& window, QPoint button,
                         const QString& dialogName, const std::string& path);

// How many of a grid of points of the picture area show exactly the bitmap's pixels, the
// picture's top-left pixel at `origin` on the screen; points inside `skip` are left out.
struct Match {
  int compared = 0;
  int matching = 0;
};
Match MatchSamples(const QImage& screen, QPoint origin, const TBitmap& expected,
                   const QRect& skip = {});
// Every compared point matches.
bool Shows(const QImage& screen, QPoint origin, const TBitmap& expected, const QRect& skip = {});

// A JPEG file with detail everywhere, written into the folder, and the pixels it decodes to.
struct PictureFile {
  std::string path;
  TBitmap pixels;
};
PictureFile WritePicture(const TempDir& folder, const std::string& name, int width, int height);

// Where the main window draws the working picture, relative to its client area.
inline constexpr int kImageX = 192;
inline constexpr int kImageY = 8;

}  // namespace venule::test
