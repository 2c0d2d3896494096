/*
 * Reads the sample picture built into the program's Qt resources and decodes it as a 24-bit BMP,
 * throwing EReadError when the resource cannot be opened.
 */
#include "sample.h"

#include <QFile>
#include <span>

#include "venule/bmp_reader.h"
#include "venule/errors.h"

namespace venule {

TBitmap LoadSamplePicture() {
  QFile file(QStringLiteral(":/sample/hands-896x942.bmp"));
  if (!file.open(QIODevice::ReadOnly))
    throw EReadError("the built-in sample picture is missing from the program");
  const QByteArray bytes = file.readAll();
  return ReadBmp24(std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                             static_cast<std::size_t>(bytes.size())));
}

}  // namespace venule
