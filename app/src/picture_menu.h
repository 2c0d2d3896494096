// The picture's context menu: automatic amplification, the emphasis method, the colouring
// painted on the photo, and colouring off. Each item shows its key; the keys work in the
// whole window, menu open or not, like the zoom keys, and take no part in the focus order.
// The menu only shows the window's choices; the window keeps them while it runs, and
// nothing is stored.
#pragma once

#include <QMenu>
#include <array>

#include "venule/emphasis.h"

class QAction;

namespace venule {

class TPictureMenu : public QMenu {
  Q_OBJECT

 public:
  // The items' keys are added to the window.
  explicit TPictureMenu(QWidget* window);

  QAction* AutoAmplification;
  // One item per method, in the order the methods are listed; each item's data is its
  // method's index there.
  std::array<QAction*, 3> Methods{};
  QAction* OnPhoto;
  QAction* ColoringOff;

  static EmphasisMethod MethodOf(const QAction* item);
  // Checks the items as the choices stand: a choice that failed is not shown as made.
  // `followsGain`: automatic amplification is in force (checked), so a change of method or
  // photo chooses the pair again.
  void Reflect(const DetectionChoices& choices, bool followsGain = false);
  // Opens at a point of the screen, without waiting for a choice.
  void OpenAt(QPoint global);
};

}  // namespace venule
