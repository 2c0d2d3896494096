#include "file_dialogs.h"

#include <QFileDialog>
#include <QStringList>

namespace venule {
namespace {

bool RunDialog(QFileDialog& dialog, QString& fileName) {
  if (!fileName.isEmpty()) dialog.selectFile(fileName);
  if (dialog.exec() != QDialog::Accepted) return false;
  const QStringList chosen = dialog.selectedFiles();
  if (chosen.isEmpty()) return false;
  fileName = chosen.front();
  return true;
}

}  // namespace

bool TOpenDialog::Execute() {
  QFileDialog dialog(owner_);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::AnyFile);
  return RunDialog(dialog, fileName_);
}

bool TSaveDialog::Execute() {
  QFileDialog dialog(owner_);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setOption(QFileDialog::DontConfirmOverwrite);
  dialog.setDefaultSuffix(QString());
  return RunDialog(dialog, fileName_);
}

}  // namespace venule
