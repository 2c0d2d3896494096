#include "timage.h"

#include <QPaintEvent>
#include <QPainter>

TImage::TImage(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::NoFocus);
}

void TImage::SetPicture(venule::TPicture* picture) {
  picture_ = picture;
  update();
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
  const QImage image = WrapBitmap(picture_->Bitmap());
  if (image.isNull()) return;
  const QRect visible = event->rect() & image.rect();
  if (!visible.isEmpty()) painter.drawImage(visible.topLeft(), image, visible);
}
