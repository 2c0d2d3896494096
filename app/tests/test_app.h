// Shared by the window tests: one QApplication per test process, and an error display that
// records instead of opening a box.
#pragma once

#include <QApplication>
#include <QString>
#include <memory>
#include <utility>
#include <vector>

#include "application.h"

namespace venule::testing {

inline QApplication& App() {
  static int argc = 1;
  static char name[] = "venule_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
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

 private:
  std::vector<ShownError> shown_;
};

}  // namespace venule::testing
