#include <QIcon>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <memory>
#include <string>

#include "application.h"
#include "tform1.h"
#include "venule/jpeg_image.h"
#include "venule/pixel_buffers.h"

int main(int argc, char* argv[]) {
  // Outlives the window: the buffers of the one picture on view, kept for the next.
  const venule::PixelBufferPool buffers(1);
  venule::Application app(argc > 0 ? argv[0] : nullptr);
  QCoreApplication::setApplicationVersion(QStringLiteral(VENULE_VERSION));
  venule::SetApplicationTitle(venule::DefaultTitle(QCoreApplication::applicationFilePath()));
  QIcon icon;
  for (const int size : {16, 24, 32, 48, 256})
    icon.addFile(QStringLiteral(":/icons/venule-%1.png").arg(size), QSize(size, size));
  QApplication::setWindowIcon(icon);
  std::unique_ptr<venule::TForm1> Form1;
  try {
    Form1 = std::make_unique<venule::TForm1>();
  } catch (...) {
    venule::HandleException(std::current_exception());
    return 1;
  }
  // Read once: loaded pictures are decoded to a palette on a screen of 256 colours or fewer.
  if (const QScreen* screen = QGuiApplication::primaryScreen(); screen && screen->depth() <= 8)
    Form1->JPEGDefaults.PixelFormat = venule::TJPEGPixelFormat::jf8Bit;
  Form1->show();
  // "venule FILE", as a desktop's "Open with" runs it. The load waits for the event loop,
  // so its error box, if any, opens over the shown window. Several arguments are left
  // unread as before (Qt's own options among them).
  if (argc == 2) {
    QTimer::singleShot(0, Form1.get(),
                       [form = Form1.get(), path = std::string(argv[1])] { form->OpenFile(path); });
  } else if (argc > 2) {
    std::fputs("venule: one photo at a time; the arguments are ignored\n", stderr);
  }
  return QApplication::exec();
}
