// Helpers of the window tests: one QApplication per test process, an error display that
// records instead of opening a box, and file dialogs answered from a script.
#pragma once

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QPoint>
#include <QSize>
#include <QString>
#include <algorithm>
#include <cmath>
#include <deque>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "application.h"
#include "area_means.h"
#include "file_dialogs.h"

namespace venule::test {

// The program's own application object, so events are routed and file dialogs set up as in
// the program.
inline QApplication& App() {
  static char name[] = "venule_tests";
  static Application* app = new Application(name);
  return *app;
}

struct ShownError {
  QString caption;
  QString text;
};

class RecordingDisplay : public IErrorDisplay {
 public:
  explicit RecordingDisplay(std::vector<ShownError>* sink) : sink_(sink) {}
  void Show(const QString& caption, const QString& text) override {
    sink_->push_back({caption, text});
  }

 private:
  std::vector<ShownError>* sink_;
};

// Installs a recording display for its lifetime and gives access to what was shown.
class ErrorRecorder {
 public:
  ErrorRecorder() { SetErrorDisplay(std::make_unique<RecordingDisplay>(&shown_)); }
  ~ErrorRecorder() { SetErrorDisplay(nullptr); }
  ErrorRecorder(const ErrorRecorder&) = delete;
  ErrorRecorder& operator=(const ErrorRecorder&) = delete;
  const std::vector<ShownError>& Shown() const { return shown_; }
  void Clear() { shown_.clear(); }

 private:
  std::vector<ShownError> shown_;
};

// Answers Execute from a script: a path confirms it, no value cancels; once the script is
// used up, `always` answers (a dialog shown with neither throws). Like the real dialogs it
// keeps the last confirmed name.
class ScriptedDialog : public IFileDialog {
 public:
  ScriptedDialog() = default;
  explicit ScriptedDialog(QString path) : always(std::move(path)) {}

  std::deque<std::optional<QString>> answers;
  std::optional<QString> always;
  int shown = 0;

  bool Execute() override {
    ++shown;
    std::optional<QString> next = always;
    if (!answers.empty()) {
      next = answers.front();
      answers.pop_front();
    } else if (!always) {
      throw std::logic_error("dialog shown without a scripted answer");
    }
    if (!next) return false;
    fileName_ = *next;
    return true;
  }
  QString FileName() const override { return fileName_; }

 private:
  QString fileName_;
};

// Puts scripted dialogs in place of a form's real ones.
struct ScriptedDialogs {
  ScriptedDialog* open = nullptr;
  ScriptedDialog* save = nullptr;
};
template <class Form>
ScriptedDialogs ScriptDialogsOf(Form& form) {
  auto open = std::make_unique<ScriptedDialog>();
  auto save = std::make_unique<ScriptedDialog>();
  const ScriptedDialogs dialogs{open.get(), save.get()};
  form.OpenDialog1 = std::move(open);
  form.SaveDialog1 = std::move(save);
  return dialogs;
}

// The largest difference, in levels of one channel, between the screen's pixels in the
// area at origin and the source shown whole at `size`; 256 when the area leaves the screen.
inline double LargestDeviation(const QImage& screen, QPoint origin, const TBitmap& source,
                               QSize size) {
  const std::vector<MeanColor> means = AreaMeans(source, size.width(), size.height());
  double largest = 0;
  for (int y = 0; y < size.height(); ++y) {
    for (int x = 0; x < size.width(); ++x) {
      const QPoint at = origin + QPoint(x, y);
      if (!screen.rect().contains(at)) return 256;
      const QColor c(screen.pixel(at));
      const MeanColor& m = means[static_cast<std::size_t>(y) * size.width() + x];
      largest = std::max({largest, std::abs(c.red() - m[0]), std::abs(c.green() - m[1]),
                          std::abs(c.blue() - m[2])});
    }
  }
  return largest;
}

}  // namespace venule::test
