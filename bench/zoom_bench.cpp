// Zooming the working view of a 6000 x 4000 picture against a detection run of the same
// picture, in one binary so that the ratio is what counts. A zoom step to a reduced level
// not yet made pays for making the part of it that a 1088 x 952 window shows; a repaint
// draws that part once it is made; a whole level is what a window showing all of it needs.
#include <benchmark/benchmark.h>
#include <QApplication>
#include <QImage>
#include <QPainter>

#include <cstdint>

#include "timage.h"
#include "venule/area_average.h"
#include "venule/detection.h"
#include "venule/pixel_buffers.h"
#include "venule/workspace.h"

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
const QRect kShown(0, 0, 1088, 952);

// Skin-like colours with fine detail in both directions.
venule::TBitmap Picture() {
  venule::TBitmap bmp =
      venule::TBitmap::Uninitialized(kWidth, kHeight, venule::TPixelFormat::pf24bit);
  for (int y = 0; y < kHeight; ++y) {
    std::uint8_t* row = bmp.MutableScanLine(y);
    for (int x = 0; x < kWidth; ++x) {
      const int detail = (x * 7 + y * 13) % 41;
      row[3 * x] = static_cast<std::uint8_t>(120 + detail);
      row[3 * x + 1] = static_cast<std::uint8_t>(140 + detail);
      row[3 * x + 2] = static_cast<std::uint8_t>(190 + detail / 2);
    }
  }
  return bmp;
}

const venule::TBitmap& SharedPicture() {
  static const venule::TBitmap picture = Picture();
  return picture;
}

void BM_DetectionRun(benchmark::State& state) {
  venule::Workspace ws;
  ws.Install(SharedPicture());
  venule::RunDetection(ws, {}, true);
  for (auto _ : state) {
    venule::RunDetection(ws, {}, true);
    benchmark::DoNotOptimize(ws.WorkingBitmap().Bits());
  }
}

// The view at the given zoom step; nothing reduced yet.
struct View {
  explicit View(int step) {
    picture.SetBitmap(SharedPicture());
    view.SetPicture(&picture);
    view.resize(kWidth, kHeight);
    if (step != 0) view.ZoomBy(step, {});
  }
  void Repaint() {
    QPainter painter(&screen);
    view.render(&painter, QPoint(), QRegion(kShown & view.rect()));
  }
  venule::TPicture picture;
  TImage view;
  QImage screen{kShown.size(), QImage::Format_RGB32};
};

// A zoom step to this level right after the picture changed: the reduced copy is made and
// the window's worth drawn.
void BM_ZoomStep(benchmark::State& state) {
  View v(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    v.view.PictureChanged();
    v.Repaint();
    benchmark::DoNotOptimize(v.screen.bits());
  }
}

// A repaint at this level once the reduced copy exists.
void BM_Repaint(benchmark::State& state) {
  View v(static_cast<int>(state.range(0)));
  v.Repaint();
  for (auto _ : state) {
    v.Repaint();
    benchmark::DoNotOptimize(v.screen.bits());
  }
}

// Ctrl+0 in a 1088 x 952 window, which fits the picture at 1088 x 725, between 1/8 and 1/4,
// right after the picture changed: the whole copy at that size is made and drawn.
void BM_FitBetweenPowers(benchmark::State& state) {
  venule::TPicture picture;
  picture.SetBitmap(SharedPicture());
  QWidget room;
  room.resize(kShown.size());
  TImage view(&room);
  view.SetPicture(&picture);
  view.resize(kWidth, kHeight);
  view.ZoomToFit();
  if (!view.Fitted()) state.SkipWithError("the picture was not fitted between two powers");
  QImage screen(kShown.size(), QImage::Format_RGB32);
  for (auto _ : state) {
    view.PictureChanged();
    QPainter painter(&screen);
    view.render(&painter, QPoint(), QRegion(kShown & view.rect()));
    benchmark::DoNotOptimize(screen.bits());
  }
}

// A whole reduced copy at once, by block shift.
void BM_WholeLevel(benchmark::State& state) {
  const int shift = static_cast<int>(state.range(0));
  for (auto _ : state) {
    const venule::TBitmap level = venule::AreaAverage(SharedPicture(), shift);
    benchmark::DoNotOptimize(level.Bits());
  }
}

BENCHMARK(BM_DetectionRun)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZoomStep)->DenseRange(-8, -1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Repaint)->DenseRange(-8, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeLevel)->DenseRange(1, 8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FitBetweenPowers)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // As the window and venule-batch have: released buffers are kept for the next bitmaps.
  const venule::PixelBufferPool buffers(1);
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
