#include "timage.h"

#include <QAbstractScrollArea>
#include <QKeySequence>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QShortcut>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace {

// One notch of an ordinary mouse wheel; finer wheels add up to it.
constexpr int kWheelNotch = 120;

// A bitmap extent at a power-of-two zoom; a reduced extent counts its partial last block.
int ZoomedExtent(int extent, int step) {
  if (step <= 0) return (extent + (1 << -step) - 1) >> -step;
  return static_cast<int>(std::min<qint64>(qint64{extent} << step, QWIDGETSIZE_MAX));
}

}  // namespace

TImage::TImage(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::NoFocus);
}

void TImage::SetPicture(venule::TPicture* picture) {
  picture_ = picture;
  PictureChanged();
}

void TImage::PictureChanged() {
  for (auto& level : levels_) level.reset();
  fitCopy_ = venule::TBitmap();
  update();
}

void TImage::ResetZoom(QSize size) {
  zoomed_ = false;
  step_ = 0;
  fitted_ = false;
  wheelAngle_ = 0;
  resize(size);
  PictureChanged();
}

QSize TImage::BitmapSize() const {
  if (!picture_ || !picture_->HasBitmap()) return {};
  const venule::TBitmap& bitmap = picture_->Bitmap();
  return {bitmap.Width(), bitmap.Height()};
}

QAbstractScrollArea* TImage::ScrollArea() const {
  for (QWidget* w = parentWidget(); w; w = w->parentWidget())
    if (auto* area = qobject_cast<QAbstractScrollArea*>(w)) return area;
  return nullptr;
}

void TImage::ZoomBy(int steps, QPoint anchor) {
  // Between two powers of two, one step out lands on the power below, one in on the one above.
  const int from = ZoomStep() + (Fitted() && steps < 0 ? 1 : 0);
  const int step = std::clamp(from + steps, kMinZoomStep, kMaxZoomStep);
  // Back at one pixel per pixel the view takes the size it had before zooming.
  if (step == 0) {
    if (zoomed_) ApplyZoom(false, 0, anchor);
    return;
  }
  ApplyZoom(true, step, anchor);
}

void TImage::ZoomToNatural() {
  if (zoomed_) ApplyZoom(false, 0, {});
}

// The size the whole bitmap takes in the room at the largest scale below 1 that fits,
// when that lies between two powers of two; none when a power of two (1 included) fits
// as well, or the scale would be below the smallest step.
std::optional<QSize> TImage::FitSize(QSize room) const {
  const QSize bitmap = BitmapSize();
  if (bitmap.isEmpty() || room.width() < 1 || room.height() < 1) return std::nullopt;
  const qint64 w = bitmap.width(), h = bitmap.height(), rw = room.width(), rh = room.height();
  if (w <= rw && h <= rh) return std::nullopt;
  // The side that limits the scale fills the room; the other is rounded down so it fits.
  const QSize fit = w * rh <= h * rw
                        ? QSize(static_cast<int>(std::max<qint64>(1, w * rh / h)), room.height())
                        : QSize(room.width(), static_cast<int>(std::max<qint64>(1, h * rw / w)));
  int step = 0;
  while (step > kMinZoomStep && (ZoomedExtent(bitmap.width(), step) > fit.width() ||
                                 ZoomedExtent(bitmap.height(), step) > fit.height()))
    --step;
  const QSize power(ZoomedExtent(bitmap.width(), step), ZoomedExtent(bitmap.height(), step));
  if (power == fit || power.width() > fit.width() || power.height() > fit.height())
    return std::nullopt;
  return fit;
}

void TImage::ZoomToFit() {
  QAbstractScrollArea* area = ScrollArea();
  const QWidget* room = area ? area->viewport() : parentWidget();
  if (!room) return;
  const QSize available = room->size() - QSize(x(), y());
  const QSize bitmap = BitmapSize();
  int step = 0;
  while (step > kMinZoomStep && (ZoomedExtent(bitmap.width(), step) > available.width() ||
                                 ZoomedExtent(bitmap.height(), step) > available.height()))
    --step;
  ApplyZoom(true, step, {});
  if (const std::optional<QSize> fit = FitSize(available)) {
    fitted_ = true;
    fitSize_ = *fit;
    fitCopy_ = venule::TBitmap();
    resize(fitSize_);
  }
  if (area) {
    area->horizontalScrollBar()->setValue(0);
    area->verticalScrollBar()->setValue(0);
  }
}

double TImage::Scale() const {
  if (Fitted()) return static_cast<double>(fitSize_.width()) / BitmapSize().width();
  return std::ldexp(1.0, ZoomStep());
}

void TImage::ApplyZoom(bool zoomed, int step, QPoint anchor) {
  const double before = Scale();
  QAbstractScrollArea* area = ScrollArea();
  // Taken before the resize: a smaller view shrinks the scroll ranges and clamps them.
  const QPoint scrolled =
      area ? QPoint(area->horizontalScrollBar()->value(), area->verticalScrollBar()->value())
           : QPoint();
  if (!zoomed_) naturalSize_ = size();
  zoomed_ = zoomed;
  step_ = step;
  fitted_ = false;
  fitCopy_ = venule::TBitmap();
  const QSize bitmap = BitmapSize();
  resize(zoomed ? QSize(ZoomedExtent(bitmap.width(), step), ZoomedExtent(bitmap.height(), step))
                : naturalSize_);
  update();
  if (!area) return;
  // The picture point under the anchor moves by this much inside the view; scrolling by
  // the same amount keeps it where it was on the screen.
  const QPointF moved = QPointF(anchor) * (Scale() / before) - anchor;
  area->horizontalScrollBar()->setValue(scrolled.x() + static_cast<int>(std::lround(moved.x())));
  area->verticalScrollBar()->setValue(scrolled.y() + static_cast<int>(std::lround(moved.y())));
}

void TImage::wheelEvent(QWheelEvent* event) {
  // Without Ctrl the wheel goes on to the window, which scrolls as it always has.
  if (!(event->modifiers() & Qt::ControlModifier)) {
    event->ignore();
    return;
  }
  event->accept();
  wheelAngle_ += event->angleDelta().y();
  const int steps = wheelAngle_ / kWheelNotch;
  wheelAngle_ -= steps * kWheelNotch;
  if (steps != 0) ZoomBy(steps, event->position().toPoint());
}

void TImage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  CreateZoomKeys();
}

// Window-wide keys, not tied to the focus, so the focus order and the keys the controls
// take stay as they are. Made once the view is shown: a hidden view zooms nothing.
void TImage::CreateZoomKeys() {
  if (keysCreated_) return;
  keysCreated_ = true;
  const auto add = [this](const QKeySequence& keys, auto action) {
    auto* shortcut = new QShortcut(keys, this);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, action);
  };
  const auto visibleCentre = [this] { return visibleRegion().boundingRect().center(); };
  add(QKeySequence::ZoomIn, [this, visibleCentre] { ZoomBy(1, visibleCentre()); });
  add(QKeySequence::ZoomOut, [this, visibleCentre] { ZoomBy(-1, visibleCentre()); });
  add(QKeySequence(Qt::CTRL | Qt::Key_1), [this] { ZoomToNatural(); });
  add(QKeySequence(Qt::CTRL | Qt::Key_0), [this] { ZoomToFit(); });
}

// Only the tiles under what is drawn are made, so a zoom step or a scroll costs about what
// it shows. Tiles of the 1/2 copy are squares: a window shows about a quarter of it for a
// 6000 x 4000 photo. Smaller copies mostly fit the window whole, and reading whole picture
// rows is faster than reading them piece by piece (measured: the 1/8 copy in squares of 256
// took half as long again), so their tiles are bands as wide as the copy.
const venule::TBitmap* TImage::ReducedLevel(int shift, QRect shown) {
  auto& level = levels_[static_cast<std::size_t>(shift)];
  try {
    if (!level) level = NewLevel(shift);
    MakeTiles(*level, shift, shown & QRect(0, 0, level->pixels.Width(), level->pixels.Height()));
  } catch (const std::exception&) {
    // No memory for the reduced copy: the view shows its background, and the next
    // repaint tries again. Drawing never fails a command.
    return nullptr;
  }
  return &level->pixels;
}

TImage::Level TImage::NewLevel(int shift) const {
  constexpr int kTileSide = 256;
  Level level;
  level.pixels = venule::UnfilledAreaAverage(picture_->Bitmap(), shift);
  const int width = level.pixels.Width();
  level.tile = QSize(shift == 1 ? kTileSide : std::max(width, 1), kTileSide);
  level.tilesAcross = (width + level.tile.width() - 1) / level.tile.width();
  const int tilesDown = (level.pixels.Height() + kTileSide - 1) / kTileSide;
  level.made.assign(static_cast<std::size_t>(level.tilesAcross) * tilesDown, false);
  return level;
}

void TImage::MakeTiles(Level& level, int shift, QRect area) {
  if (area.isEmpty()) return;
  const QRect whole(0, 0, level.pixels.Width(), level.pixels.Height());
  const QSize tile = level.tile;
  for (int ty = area.top() / tile.height(); ty <= area.bottom() / tile.height(); ++ty) {
    for (int tx = area.left() / tile.width(); tx <= area.right() / tile.width(); ++tx) {
      const auto at = static_cast<std::size_t>(ty) * level.tilesAcross + tx;
      if (level.made[at]) continue;
      const QRect part = QRect(QPoint(tx * tile.width(), ty * tile.height()), tile) & whole;
      venule::AreaAverageInto(picture_->Bitmap(), shift,
                              {part.left(), part.top(), part.right() + 1, part.bottom() + 1},
                              level.pixels);
      level.made[at] = true;
    }
  }
}

QImage WrapBitmap(const venule::TBitmap& bitmap) {
  using venule::TPixelFormat;
  if (bitmap.Empty()) return {};
  const auto stride = static_cast<qsizetype>(bitmap.Stride());
  switch (bitmap.PixelFormat()) {
    case TPixelFormat::pf24bit:
      return QImage(bitmap.Bits(), bitmap.Width(), bitmap.Height(), stride, QImage::Format_BGR888);
    case TPixelFormat::pf32bit:
      // B,G,R,x in memory is 0xxxRRGGBB on a little-endian machine; RGB32 ignores the x.
      return QImage(bitmap.Bits(), bitmap.Width(), bitmap.Height(), stride, QImage::Format_RGB32);
    case TPixelFormat::pf8bit: {
      QImage image(bitmap.Bits(), bitmap.Width(), bitmap.Height(), stride, QImage::Format_Indexed8);
      QList<QRgb> table;
      table.reserve(256);
      for (const venule::TColor c : bitmap.Palette())
        table.append(qRgb(venule::RedOf(c), venule::GreenOf(c), venule::BlueOf(c)));
      // An index past the palette's end draws black rather than reading outside the table.
      while (table.size() < 256) table.append(qRgb(0, 0, 0));
      table.resize(256);
      image.setColorTable(table);
      return image;
    }
  }
  return {};
}

void TImage::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  painter.fillRect(event->rect(), palette().color(backgroundRole()));
  if (!picture_ || !picture_->HasBitmap()) return;
  const int step = ZoomStep();
  if (Fitted()) {
    PaintFitted(painter, event->rect());
    return;
  }
  if (step > 0) {
    PaintEnlarged(painter, event->rect(), step);
    return;
  }
  const venule::TBitmap* shown =
      step == 0 ? &picture_->Bitmap() : ReducedLevel(-step, event->rect());
  if (!shown) return;
  const QImage image = WrapBitmap(*shown);
  if (image.isNull()) return;
  const QRect visible = event->rect() & image.rect();
  if (!visible.isEmpty()) painter.drawImage(visible.topLeft(), image, visible);
}

// Only the bitmap pixels under the exposed area are drawn, each as a square of 2^step
// screen pixels: no smoothing, so every pixel stays a sharp square.
void TImage::PaintEnlarged(QPainter& painter, QRect exposed, int step) {
  const QImage image = WrapBitmap(picture_->Bitmap());
  if (image.isNull()) return;
  const QRect source = QRect(QPoint(exposed.left() >> step, exposed.top() >> step),
                             QPoint(exposed.right() >> step, exposed.bottom() >> step)) &
                       image.rect();
  if (source.isEmpty()) return;
  painter.drawImage(QRect(source.topLeft() * (1 << step), source.size() * (1 << step)), image,
                    source);
}

// Made whole on first need: the copy is no larger than the window.
void TImage::PaintFitted(QPainter& painter, QRect exposed) {
  if (fitCopy_.Empty()) {
    try {
      fitCopy_ = venule::AreaAverageToSize(picture_->Bitmap(), fitSize_.width(), fitSize_.height());
    } catch (const std::exception&) {
      // No memory for the copy: the view shows its background until the next repaint.
      return;
    }
  }
  const QImage image = WrapBitmap(fitCopy_);
  const QRect visible = exposed & image.rect();
  if (!visible.isEmpty()) painter.drawImage(visible.topLeft(), image, visible);
}
