// The load and save commands of the main window.
#include <QFile>
#include <string>

#include "tform1.h"
#include "venule/jpeg_image.h"
#include "venule/photo_file.h"

namespace venule {
namespace {

// The dialog's path as the file system spells it (the local 8-bit encoding, which keeps
// names that are not valid UTF-8 reachable).
std::string LocalPath(const QString& path) { return QFile::encodeName(path).toStdString(); }

}  // namespace

void TForm1::Button2Click(QObject* /*Sender*/) {
  if (!OpenDialog1->Execute()) return;
  LoadFile(OpenDialog1->FileName());
}

void TForm1::LoadFile(const QString& path) { LoadLocalFile(path, LocalPath(path)); }

void TForm1::OpenFile(const std::string& localPath) {
  // The bytes go to the file system as given: a name that is not valid UTF-8 would not
  // survive the round trip through a QString.
  RunShowingFailures([&] { LoadLocalFile(QFile::decodeName(localPath.c_str()), localPath); });
}

void TForm1::LoadLocalFile(const QString& caption, const std::string& localPath) {
  // The caption names the chosen file even when opening or decoding it then fails.
  SetCaption(caption);
  // One load for every photo: JPEG, or HEIF as phones save it; either comes out upright. A
  // JPEG's own short-lived image object (with the window's JPEGDefaults) lives inside the call.
  const Photo photo = LoadPhotoFile(localPath, JPEGDefaults);
  // Nothing of the workspace changes before this point, so a failure above leaves both
  // images and the view as they were.
  InstallImage(photo.bitmap, photo.intact);
}

void TForm1::Button1Click(QObject* /*Sender*/) {
  TJPEGImage jpeg;
  // Shares the working pixels; encoding only reads them, so the view never changes.
  jpeg.Assign(workspace_.WorkingBitmap());
  if (!SaveDialog1->Execute()) return;
  SetCaption(SaveDialog1->FileName());
  jpeg.CompressionQuality = 100;
  jpeg.DIBNeeded();
  // The whole file is encoded in memory before it is created, so a failed encoding never
  // empties an existing file.
  jpeg.Compress();
  jpeg.SaveToFile(LocalPath(SaveDialog1->FileName()));
}

}  // namespace venule
