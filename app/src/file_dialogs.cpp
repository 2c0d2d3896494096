#include "file_dialogs.h"

#include <QStringList>

namespace venule {
namespace {

void InitializeFileDialog(QFileDialog& dialog, QFileDialog::AcceptMode mode) {
  dialog.setAcceptMode(mode);
  dialog.setFileMode(QFileDialog::AnyFile);
  if (mode == QFileDialog::AcceptSave) {
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setDefaultSuffix(QString());
  }
}

}  // namespace

bool FileDialogBase::Run(QFileDialog::AcceptMode mode) {
  QFileDialog dialog(owner_);
  InitializeFileDialog(dialog, mode);
  if (!fileName_.isEmpty()) dialog.selectFile(fileName_);
  if (dialog.exec() != QDialog::Accepted) return false;
  const QStringList chosen = dialog.selectedFiles();
  if (chosen.isEmpty()) return false;
  fileName_ = chosen.front();
  return true;
}

}  // namespace venule
