// Draws the program's icon at every size it is shipped in and writes one PNG per size:
// a skin-coloured tile crossed by a branching dark vein, with a red dot for the colouring.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>

namespace {

// Draws on a fixed 256-unit canvas that the painter scales to the requested size, so every size
// shares one design.
QImage DrawIcon(int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  // For example, size 48 gives a factor of 0.1875, so the 240-unit tile spans 45 pixels and the
  // 22-unit vein about 4.
  p.scale(size / 256.0, size / 256.0);

  QLinearGradient skin(0, 0, 256, 256);
  skin.setColorAt(0, QColor(0xf3, 0xc9, 0xa8));
  skin.setColorAt(1, QColor(0xd9, 0x9c, 0x78));
  p.setPen(QPen(QColor(0x8a, 0x55, 0x3a), 6));
  p.setBrush(skin);
  p.drawRoundedRect(QRectF(8, 8, 240, 240), 44, 44);

  QPainterPath vein(QPointF(40, 236));
  vein.cubicTo(70, 170, 120, 150, 128, 96);
  vein.cubicTo(132, 64, 150, 40, 176, 20);
  QPainterPath branch(QPointF(124, 120));
  branch.cubicTo(160, 130, 196, 118, 236, 84);
  QPainterPath twig(QPointF(92, 176));
  twig.cubicTo(70, 140, 48, 120, 22, 110);
  // Without clearing the brush, the open vein curves would be filled as closed shapes in the skin
  // gradient.
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(QColor(0x3c, 0x4f, 0x8c), 22, Qt::SolidLine, Qt::RoundCap));
  p.drawPath(vein);
  p.setPen(QPen(QColor(0x3c, 0x4f, 0x8c), 14, Qt::SolidLine, Qt::RoundCap));
  p.drawPath(branch);
  p.drawPath(twig);

  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0xe0, 0x20, 0x20));
  p.drawEllipse(QPointF(196, 196), 30, 30);
  return image;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
    return 2;
  }
  QGuiApplication app(argc, argv);
  const QDir out(QString::fromLocal8Bit(argv[1]));
  // Creates the output folder and its parents when absent; exit code 1 then means a write failed,
  // and 2 a wrong argument count.
  if (!out.mkpath(QStringLiteral("."))) return 1;
  for (const int size : {16, 24, 32, 48, 256}) {
    // Stops at the first size that cannot be saved, so files for earlier sizes may already exist.
    if (!DrawIcon(size).save(out.filePath(QStringLiteral("venule-%1.png").arg(size)))) {
      std::fprintf(stderr, "cannot write the %d px icon\n", size);
      return 1;
    }
  }
  return 0;
}
