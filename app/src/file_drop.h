// What the window takes from a drag: one local file that is not a folder.
#pragma once

#include <QString>
#include <optional>

class QMimeData;

namespace venule {

// The path of the one local file the drag carries, or nothing when it carries several
// URLs, a folder, or anything that is not a local file.
std::optional<QString> DroppedLocalFile(const QMimeData* data);

}  // namespace venule
