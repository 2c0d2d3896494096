// The colouring switch: checked by its first click and never unchecked again by a click. It
// is a tab stop only while checked; before that only the mouse can reach it. Only the
// picture's menu turns it off again, back to the state it starts in.
#pragma once

#include <QRadioButton>

class TRadioButton : public QRadioButton {
  Q_OBJECT

 public:
  explicit TRadioButton(QWidget* parent = nullptr);
  // Unchecked, and reached only by the mouse again; the next click checks it as the first did.
  void TurnOff();

 signals:
  // Emitted once, when a click checks the button.
  void CheckedByClick();

 protected:
  void nextCheckState() override;
};
