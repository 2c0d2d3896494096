// The open-file and save-file dialogs of the window, behind an interface so tests can
// answer them without a window.
#pragma once

#include <QFileDialog>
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

// Over QFileDialog: no title, no default suffix, Qt's own entry for every file as the chosen
// filter (the open dialog offers HEIF photos as a second one); each opens on its own last
// confirmed path. Any typed name is accepted; the save dialog asks before it returns the
// name of a file that exists.
class FileDialogBase : public IFileDialog {
 public:
  QString FileName() const override { return fileName_; }

 protected:
  explicit FileDialogBase(QWidget* owner) : owner_(owner) {}
  bool Run(QFileDialog::AcceptMode mode);

 private:
  QWidget* owner_;
  QString fileName_;
};

class TOpenDialog : public FileDialogBase {
 public:
  explicit TOpenDialog(QWidget* owner) : FileDialogBase(owner) {}
  // The caller finds out whether the name exists on opening it.
  bool Execute() override { return Run(QFileDialog::AcceptOpen); }
};

class TSaveDialog : public FileDialogBase {
 public:
  explicit TSaveDialog(QWidget* owner) : FileDialogBase(owner) {}
  // An existing file is returned only once the user has agreed to replace it; declining
  // leaves the dialog open for another name.
  bool Execute() override { return Run(QFileDialog::AcceptSave); }
};

}  // namespace venule
