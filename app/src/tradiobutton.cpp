#include "tradiobutton.h"

TRadioButton::TRadioButton(QWidget* parent) : QRadioButton(parent) {
  setFocusPolicy(Qt::ClickFocus);
  connect(this, &QAbstractButton::toggled, this, [this](bool on) {
    // The tab-stop flag follows the checked state.
    setFocusPolicy(on ? Qt::StrongFocus : Qt::ClickFocus);
  });
}

void TRadioButton::nextCheckState() {
  // A click only ever checks; there is no way back to unchecked.
  if (isChecked()) return;
  setChecked(true);
  emit CheckedByClick();
}

void TRadioButton::TurnOff() {
  // Qt keeps the only checked button of an exclusive set checked.
  const bool exclusive = autoExclusive();
  setAutoExclusive(false);
  setChecked(false);
  setAutoExclusive(exclusive);
}
