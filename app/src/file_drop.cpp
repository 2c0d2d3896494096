// A file dropped on the window goes the load command's way, as if its dialog had returned
// the file's path.
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

#include "file_drop.h"
#include "tform1.h"

namespace venule {

std::optional<QString> DroppedLocalFile(const QMimeData* data) {
  if (!data || !data->hasUrls()) return std::nullopt;
  const QList<QUrl> urls = data->urls();
  if (urls.size() != 1 || !urls.front().isLocalFile()) return std::nullopt;
  const QString path = urls.front().toLocalFile();
  // A folder is refused; a file that is gone by now is taken, and the load says so.
  if (path.isEmpty() || QFileInfo(path).isDir()) return std::nullopt;
  return path;
}

namespace {

// Accepting shows the drop pointer; ignoring shows that nothing can be dropped here.
void Answer(QDropEvent* event) {
  if (DroppedLocalFile(event->mimeData()))
    event->acceptProposedAction();
  else
    event->ignore();
}

}  // namespace

void TForm1::dragEnterEvent(QDragEnterEvent* event) { Answer(event); }

void TForm1::dragMoveEvent(QDragMoveEvent* event) { Answer(event); }

void TForm1::dropEvent(QDropEvent* event) {
  const std::optional<QString> path = DroppedLocalFile(event->mimeData());
  if (!path) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
  // The load runs after the drop has been answered, so the program the file came from is
  // not kept waiting while the file is decoded or an error box is up.
  QTimer::singleShot(0, this,
                     [this, file = *path] { RunShowingFailures([&] { LoadFile(file); }); });
}

bool TForm1::FilterFileDrag(QEvent* event) {
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop: {
      auto* drag = static_cast<QDropEvent*>(event);
      if (!drag->mimeData() || !drag->mimeData()->hasUrls()) return false;
      if (event->type() == QEvent::Drop)
        dropEvent(drag);
      else
        Answer(drag);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace venule
