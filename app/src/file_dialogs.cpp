#include "file_dialogs.h"

#include <QStringList>

namespace venule {
namespace {

// Offered after Qt's own entry for every file, which stays first and chosen: phones' HEIF
// photos alone, for a folder full of other files.
constexpr const char* kHeifFilter = "HEIF (*.heic *.heif *.HEIC *.HEIF)";

void InitializeFileDialog(QFileDialog& dialog, QFileDialog::AcceptMode mode) {
  dialog.setAcceptMode(mode);
  dialog.setFileMode(QFileDialog::AnyFile);
  if (mode == QFileDialog::AcceptOpen) {
    dialog.setNameFilters(dialog.nameFilters() << QString::fromLatin1(kHeifFilter));
  }
  // A save onto an existing file is confirmed first, by the dialog itself: Qt's own dialog
  // asks with No as the default answer, a native one (GTK's chooser, the desktop portal)
  // asks in its own way. The preset name is the last save's, so without the question Save
  // and Enter would replace that result unseen.
  if (mode == QFileDialog::AcceptSave) dialog.setDefaultSuffix(QString());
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
