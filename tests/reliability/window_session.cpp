// One whole session of the real window, offscreen, for running under valgrind: start-up
// with the built-in picture, load a JPEG, detection, colouring, save, close with Button4.
// Usage: venule_window_session <input.jpg> <output.jpg>
// Exit status 0 when every step worked: nothing reached the error display, the window
// closed, and the saved file loads at the size of the input.
#include <QApplication>
#include <QString>
#include <QTimer>
#include <cstdio>
#include <memory>
#include <vector>

#include "application.h"
#include "file_dialogs.h"
#include "tform1.h"
#include "venule/errors.h"
#include "venule/jpeg_image.h"
#include "window_support.h"

int main(int argc, char* argv[]) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s input.jpg output.jpg\n", argv[0]);
    return 2;
  }
  const QString input = QString::fromLocal8Bit(argv[1]);
  const QString output = QString::fromLocal8Bit(argv[2]);
  std::vector<venule::test::ShownError> shown;
  int result = 0;
  {
    venule::Application app(argv[0]);
    venule::SetErrorDisplay(std::make_unique<venule::test::RecordingDisplay>(&shown));
    auto form = std::make_unique<venule::TForm1>();
    form->OpenDialog1 = std::make_unique<venule::test::ScriptedDialog>(input);
    form->SaveDialog1 = std::make_unique<venule::test::ScriptedDialog>(output);
    form->show();
    // The clicks go through the buttons, so the window's own dispatch and error display
    // are part of the run. Button4 closes the window, which ends the event loop.
    QTimer::singleShot(0, form.get(), [&form] {
      form->Button2->click();
      form->Button3->click();
      form->RadioButton1->click();
      form->Button1->click();
      form->Button5->click();
      form->Button4->click();
    });
    // Should the window fail to close, the run still ends, and says so.
    bool timedOut = false;
    QTimer::singleShot(120000, &app, [&timedOut] {
      timedOut = true;
      QCoreApplication::quit();
    });
    QApplication::exec();
    if (timedOut || form->isVisible()) {
      std::fprintf(stderr, "the window did not close\n");
      result = 1;
    }
    form.reset();
    venule::SetErrorDisplay(nullptr);
  }
  for (const venule::test::ShownError& error : shown) {
    std::fprintf(stderr, "shown: %s\n", error.text.toUtf8().constData());
    result = 1;
  }
  try {
    const venule::TBitmap a = venule::LoadJpegFile(argv[1]);
    const venule::TBitmap b = venule::LoadJpegFile(argv[2]);
    if (a.Width() != b.Width() || a.Height() != b.Height()) {
      std::fprintf(stderr, "saved %dx%d, loaded %dx%d\n", b.Width(), b.Height(), a.Width(),
                   a.Height());
      result = 1;
    }
  } catch (const venule::Exception& e) {
    std::fprintf(stderr, "checking the saved file: %s\n", e.what());
    result = 1;
  }
  return result;
}
