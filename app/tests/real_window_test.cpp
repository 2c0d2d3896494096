// Runs the real program on a private X server, presses its buttons with xdotool and reads
// the screen back. Every wait is for a condition, bounded by a generous deadline.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QThread>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "sample.h"
#include "venule/detection.h"

namespace venule {
namespace {

constexpr int kDeadlineMs = 60000;

// A private Xvfb; it picks a free display number itself and reports it on a pipe.
class XServer {
 public:
  XServer() {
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
    if (!number.empty()) display_ = ":" + number;
  }
  ~XServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;
  const std::string& Display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

QString Xdotool(const QStringList& args) {
  QProcess p;
  p.start(QStringLiteral("xdotool"), args);
  if (!p.waitForFinished(kDeadlineMs)) return {};
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

bool WaitFor(const std::function<bool()>& condition) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < kDeadlineMs) {
    if (condition()) return true;
    QThread::msleep(100);
  }
  return false;
}

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

Geometry WindowGeometry(const QString& id) {
  Geometry g;
  for (const QString& line : Xdotool({"getwindowgeometry", "--shell", id}).split('\n')) {
    const auto kv = line.split('=');
    if (kv.size() != 2) continue;
    const int v = kv[1].toInt();
    if (kv[0] == "X") g.x = v;
    if (kv[0] == "Y") g.y = v;
    if (kv[0] == "WIDTH") g.width = v;
    if (kv[0] == "HEIGHT") g.height = v;
  }
  return g;
}

// How many of a grid of points in the picture area show exactly the bitmap's pixels.
int MatchingSamples(const QImage& screen, QPoint imageOrigin, const TBitmap& expected) {
  int matching = 0;
  for (int y = 5; y < 750; y += 50)
    for (int x = 5; x < 800; x += 40) {
      const QPoint at = imageOrigin + QPoint(x, y);
      if (!screen.rect().contains(at)) continue;
      const TColor c = expected.GetPixel(x, y);
      if (QColor(screen.pixel(at)) == QColor(RedOf(c), GreenOf(c), BlueOf(c))) ++matching;
    }
  return matching;
}
constexpr int kSamples = 15 * 20;

TEST(RealWindow, DetectionShowsTheEmphasisAndCloseEndsWithStatusZero) {
  XServer x;
  ASSERT_FALSE(x.Display().empty()) << "Xvfb did not start";
  setenv("DISPLAY", x.Display().c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  int argc = 1;
  char name[] = "real_window_test";
  char* argv[] = {name, nullptr};
  QGuiApplication app(argc, argv);

  QProcess venule;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("DISPLAY"), QString::fromStdString(x.Display()));
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  venule.setProcessEnvironment(env);
  venule.start(QStringLiteral(VENULE_BINARY_DIR "/app/venule"), {});
  ASSERT_TRUE(venule.waitForStarted(kDeadlineMs));

  QString id;
  ASSERT_TRUE(WaitFor([&] {
    id = Xdotool({"search", "--onlyvisible", "--name", "Quenlard 2014/4/27"}).section('\n', 0, 0);
    return !id.isEmpty();
  })) << "the window was never mapped";
  const Geometry g = WindowGeometry(id);
  EXPECT_EQ(g.width, 1280);
  EXPECT_EQ(g.height, 960);
  const QPoint imageOrigin(g.x + 192, g.y + 8);

  QScreen* screen = QGuiApplication::primaryScreen();
  auto grab = [&] { return screen->grabWindow(0).toImage(); };
  const TBitmap sample = LoadSamplePicture();
  EXPECT_TRUE(WaitFor([&] { return MatchingSamples(grab(), imageOrigin, sample) == kSamples; }))
      << "the sample is not shown";

  Workspace ws;
  ws.original.SetBitmap(sample);
  RunDetection(ws, {}, false);
  const TBitmap emphasis = ws.WorkingBitmap();
  Xdotool({"mousemove", "--window", id, "94", "552", "click", "1"});  // 静脈検出
  QImage shown;
  EXPECT_TRUE(WaitFor([&] {
    shown = grab();
    return MatchingSamples(shown, imageOrigin, emphasis) == kSamples;
  })) << "only "
      << MatchingSamples(shown, imageOrigin, emphasis) << " of " << kSamples
      << " sampled pixels show the emphasis";
  if (const char* keep = std::getenv("VENULE_SCREENSHOT"))
    shown.copy(g.x, g.y, g.width, g.height).save(QString::fromLocal8Bit(keep));

  Xdotool({"mousemove", "--window", id, "94", "741", "click", "1"});  // close
  ASSERT_TRUE(venule.waitForFinished(kDeadlineMs)) << "the program did not end";
  EXPECT_EQ(venule.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(venule.exitCode(), 0);
}

}  // namespace
}  // namespace venule
