// The colouring switch: checked by its first click and never unchecked again. It is a tab
// stop only while checked; before that only the mouse can reach it.
#pragma once

#include <QRadioButton>

class TRadioButton : public QRadioButton {
  Q_OBJECT

 public:
  explicit TRadioButton(QWidget* parent = nullptr);

 signals:
  // Emitted once, when a click checks the button.
  void CheckedByClick();

 protected:
  void nextCheckState() override;
};
