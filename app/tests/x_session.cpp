#include "x_session.h"

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QColor>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QThread>

#include <algorithm>

#include "venule/jpeg_image.h"

namespace venule::test {

bool WaitFor(const std::function<bool()>& condition) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < kDeadlineMs) {
    if (condition()) return true;
    if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    QThread::msleep(50);
  }
  return false;
}

QString Output(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  if (!p.waitForFinished(kDeadlineMs)) return {};
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

QString Xdotool(const QStringList& args) { return Output(QStringLiteral("xdotool"), args); }

XServer::XServer() {
  int fds[2];
  if (pipe(fds) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    close(fds[0]);
    const std::string fd = std::to_string(fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x1200x24", "-nolisten",
           "tcp", "-nolisten", "unix", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  while (poll(&p, 1, kDeadlineMs) > 0) {
    char c = 0;
    if (read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  close(fds[0]);
  if (number.empty()) return;
  display_ = ":" + number;
  // Everything this process starts, and its own connection, use the private server.
  setenv("DISPLAY", display_.c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  static int argc = 1;
  static char name[] = "x_session";
  static char* argv[] = {name, nullptr};
  app_ = std::make_unique<QGuiApplication>(argc, argv);
  // On the first key that xdotool sends, the server makes the XTEST keyboard the source of
  // the core keyboard and announces a new keyboard mapping to every client. openbox answers
  // by ungrabbing all its key bindings and grabbing them again, and a key that arrives in
  // between (the F4 of Alt+F4, 12 ms after the Alt) goes to the window instead; without a
  // UTF-8 locale openbox takes long enough over it to lose one Alt+F4 in ten. One key here,
  // before a window manager or a program has connected, makes that switch while no one
  // listens; this process's connection keeps the server from resetting, which would undo it.
  Xdotool({"key", "shift"});
}

XServer::~XServer() {
  app_.reset();
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

QImage XServer::Grab() const { return QGuiApplication::primaryScreen()->grabWindow(0).toImage(); }

namespace {

// Runs the program with its home (and every folder derived from it) inside the given one.
QProcessEnvironment EnvironmentWithHome(const std::filesystem::path& home) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  const QString h = QString::fromStdString(home.string());
  env.insert(QStringLiteral("HOME"), h);
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), h);
  for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR",
                           "QT_QPA_PLATFORMTHEME", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION"})
    env.remove(QString::fromLatin1(name));
  return env;
}

}  // namespace

WindowManager::WindowManager(const XServer& x) {
  (void)x;  // DISPLAY already names it
  process_.setProcessEnvironment(EnvironmentWithHome(home_.path()));
  process_.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
  if (!process_.waitForStarted(kDeadlineMs)) return;
  ready_ = WaitFor([] {
    return Output(QStringLiteral("xprop"), {"-root", "_NET_SUPPORTING_WM_CHECK"})
        .contains(QStringLiteral("window id"));
  });
}

WindowManager::~WindowManager() {
  process_.terminate();
  if (!process_.waitForFinished(kDeadlineMs)) process_.kill();
  process_.waitForFinished(kDeadlineMs);
}

QRect WindowGeometry(const QString& id) {
  // xwininfo, since xdotool counts a window manager's frame offset twice.
  QRect g;
  for (const QString& line : Output(QStringLiteral("xwininfo"), {"-id", id}).split('\n')) {
    const QString key = line.section(QLatin1Char(':'), 0, 0).trimmed();
    const int v = line.section(QLatin1Char(':'), 1).trimmed().toInt();
    if (key == QLatin1String("Absolute upper-left X")) g.moveLeft(v);
    if (key == QLatin1String("Absolute upper-left Y")) g.moveTop(v);
    if (key == QLatin1String("Width")) g.setWidth(v);
    if (key == QLatin1String("Height")) g.setHeight(v);
  }
  return g;
}

QString WindowName(const QString& id) {
  // Not trimmed: a caption's own spaces count.
  QProcess p;
  p.start(QStringLiteral("xdotool"), {"getwindowname", id});
  if (!p.waitForFinished(kDeadlineMs)) return {};
  QString name = QString::fromUtf8(p.readAllStandardOutput());
  if (name.endsWith(QLatin1Char('\n'))) name.chop(1);
  return name;
}

WindowFrame FrameExtents(const QString& id) {
  // "_NET_FRAME_EXTENTS(CARDINAL) = 1, 1, 20, 5"
  const QString line = Output(QStringLiteral("xprop"), {"-id", id, "_NET_FRAME_EXTENTS"});
  const QStringList v = line.section(QLatin1Char('='), 1).split(QLatin1Char(','));
  if (v.size() != 4) return {};
  return {v[0].trimmed().toInt(), v[1].trimmed().toInt(), v[2].trimmed().toInt(),
          v[3].trimmed().toInt()};
}

QString FindWindow(const QString& nameRegex) {
  return Xdotool({"search", "--onlyvisible", "--name", nameRegex}).section('\n', 0, 0);
}

QString WaitForWindow(const QString& nameRegex) {
  QString id;
  WaitFor([&] {
    id = FindWindow(nameRegex);
    return !id.isEmpty();
  });
  return id;
}

Program::Program(const XServer& /*x*/, const QStringList& arguments,
                 const QProcessEnvironment& extra) {
  QProcessEnvironment env = EnvironmentWithHome(home_.path());
  // Qt wants a private runtime folder; it is not part of the home the tests inspect.
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(runtime_.path().string()));
  for (const QString& key : extra.keys()) env.insert(key, extra.value(key));
  process_.setProcessEnvironment(env);
  process_.start(QStringLiteral(VENULE_BINARY_DIR "/app/venule"), arguments);
  process_.waitForStarted(kDeadlineMs);
}

Program::~Program() {
  if (process_.state() == QProcess::NotRunning) return;
  process_.kill();
  process_.waitForFinished(kDeadlineMs);
}

QString Program::WaitForMainWindow() { return WaitForWindow(QStringLiteral("Quenlard 2014/4/27")); }

void Program::Click(const QString& window, QPoint at) {
  const QPoint p = WindowGeometry(window).topLeft() + at;
  const QString x = QString::number(p.x()), y = QString::number(p.y());
  // "mousemove --sync" waits for the pointer to move, which it never does when it is there
  // already (a second click on the same button): xdotool gives up only after 15 s.
  if (Xdotool({"getmouselocation"}).startsWith(QStringLiteral("x:%1 y:%2 ").arg(x, y)))
    Xdotool({"click", "1"});
  else
    Xdotool({"mousemove", "--sync", x, y, "click", "1"});
}

bool Program::EndedCleanly() {
  return process_.waitForFinished(kDeadlineMs) && process_.exitStatus() == QProcess::NormalExit &&
         process_.exitCode() == 0;
}

QString OpenDialog(Program& program, const QString& window, QPoint button,
                   const QString& dialogName) {
  program.Click(window, button);
  const QString dialog = WaitForWindow(dialogName);
  // Keys typed before the dialog has the focus would go to the main window.
  if (dialog.isEmpty() || !WaitFor([&] { return Xdotool({"getwindowfocus"}) == dialog; }))
    return {};
  return dialog;
}

bool ChooseThroughDialog(Program& program, const QString& window, QPoint button,
                         const QString& dialogName, const std::string& path) {
  if (OpenDialog(program, window, button, dialogName).isEmpty()) return false;
  Xdotool({"type", "--delay", "20", QString::fromStdString(path)});
  Xdotool({"key", "Return"});
  return true;
}

Match MatchSamples(const QImage& screen, QPoint origin, const TBitmap& expected,
                   const QRect& skip) {
  Match m;
  for (int y = 5; y < std::min(750, expected.Height()); y += 50)
    for (int x = 5; x < std::min(800, expected.Width()); x += 40) {
      const QPoint at = origin + QPoint(x, y);
      if (!screen.rect().contains(at) || skip.contains(at)) continue;
      ++m.compared;
      const TColor c = expected.GetPixel(x, y);
      if (QColor(screen.pixel(at)) == QColor(RedOf(c), GreenOf(c), BlueOf(c))) ++m.matching;
    }
  return m;
}

bool Shows(const QImage& screen, QPoint origin, const TBitmap& expected, const QRect& skip) {
  const Match m = MatchSamples(screen, origin, expected, skip);
  return m.compared > 0 && m.matching == m.compared;
}

PictureFile WritePicture(const TempDir& folder, const std::string& name, int width, int height) {
  EncodeRecipe recipe;
  recipe.width = width;
  recipe.height = height;
  PictureFile file{folder.Write(name, Encode(recipe)), {}};
  file.pixels = LoadJpegFile(file.path);
  return file;
}

}  // namespace venule::test
