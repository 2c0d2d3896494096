// The open-file and save-file dialogs of the window, behind an interface so tests can
// answer them without a window.
#pragma once

#include <QString>

class QWidget;

namespace venule {

class IFileDialog {
 public:
  virtual ~IFileDialog() = default;
  // Shows the dialog modally; true when the user confirmed a file name.
  virtual bool Execute() = 0;
  // The last confirmed name (full path), or the empty text before any.
  virtual QString FileName() const = 0;
};

// Over QFileDialog: no filter, no title, no default suffix; each opens on its own last
// confirmed path.
class TOpenDialog : public IFileDialog {
 public:
  explicit TOpenDialog(QWidget* owner) : owner_(owner) {}
  // Any typed name is accepted, an existing file or not; the caller finds out on opening.
  bool Execute() override;
  QString FileName() const override { return fileName_; }

 private:
  QWidget* owner_;
  QString fileName_;
};

class TSaveDialog : public IFileDialog {
 public:
  explicit TSaveDialog(QWidget* owner) : owner_(owner) {}
  // An existing file is taken without asking whether to replace it.
  bool Execute() override;
  QString FileName() const override { return fileName_; }

 private:
  QWidget* owner_;
  QString fileName_;
};

}  // namespace venule
