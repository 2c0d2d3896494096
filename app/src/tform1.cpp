#include "tform1.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <exception>
#include <limits>
#include <utility>

#include "application.h"
#include "sample.h"

namespace venule {

namespace {

// Where Tahoma is missing, a face of about its width keeps the stored layout readable;
// the common fallback is wide enough to push the longest labels under the picture.
void PreferNarrowTahomaSubstitutes() {
  static const bool once = [] {
    QFont::insertSubstitutions(QStringLiteral("Tahoma"), {QStringLiteral("DejaVu Sans Condensed"),
                                                          QStringLiteral("DejaVu Sans")});
    return true;
  }();
  (void)once;
}

// A label in the column left of the picture whose text is wider there in the substituted
// font (DejaVu Sans, where DejaVu Sans Condensed is missing, takes an eighth more) would
// hide the picture's left edge: its font shrinks a pixel at a time until it ends a few
// pixels short of the picture. Returns the pixel size it ends with.
int KeepLeftOf(QLabel* label, int pictureLeft, int largest) {
  constexpr int kGap = 4;
  QFont font = label->font();
  while (font.pixelSize() > 6 &&
         (font.pixelSize() > largest || label->geometry().right() >= pictureLeft - kGap)) {
    font.setPixelSize(font.pixelSize() - 1);
    label->setFont(font);
    label->adjustSize();
  }
  return font.pixelSize();
}

// The labels of the column left of the picture that had to shrink all take the smallest
// size among them, so that the two "Emphasis:" captions still look alike.
void KeepLabelsLeftOf(const QList<QLabel*>& labels, int pictureLeft) {
  QList<QLabel*> shrunk;
  int smallest = std::numeric_limits<int>::max();
  for (QLabel* label : labels) {
    if (label->x() >= pictureLeft) continue;
    const int before = label->font().pixelSize();
    const int after = KeepLeftOf(label, pictureLeft, before);
    if (after == before) continue;
    shrunk.append(label);
    smallest = std::min(smallest, after);
  }
  for (QLabel* label : shrunk) KeepLeftOf(label, pictureLeft, smallest);
}

}  // namespace

TForm1::TForm1(QWidget* parent) : QWidget(parent) {
  PreferNarrowTahomaSubstitutes();
  setupUi(this);
  outerSize_ = size();

  // The face colour of buttons is the window's colour, in the image views' margins too.
  QPalette face = palette();
  face.setColor(QPalette::Window, face.color(QPalette::Button));
  setPalette(face);
  setAutoFillBackground(true);
  ScrollBox->viewport()->setAutoFillBackground(false);
  ClientArea->setAutoFillBackground(false);

  ApplyFontPixelSizes();
  // Labels are opaque and take the size of their text in whatever font the platform
  // substituted; one that grows under the picture stays readable, since the picture is
  // the bottom-most control.
  const QList<QLabel*> labels = ClientArea->findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
  for (QLabel* label : labels) {
    label->setAutoFillBackground(true);
    label->adjustSize();
  }
  KeepLabelsLeftOf(labels, Image1->x());

  OpenDialog1 = std::make_unique<TOpenDialog>(this);
  SaveDialog1 = std::make_unique<TSaveDialog>(this);

  workspace_.original.SetBitmap(LoadSamplePicture());
  workspace_.working.SetBitmap(LoadSamplePicture());
  intact_ = {0, 0, workspace_.original.Bitmap().Width(), workspace_.original.Bitmap().Height()};
  Image1->SetPicture(&workspace_.working);
  Image2->SetPicture(&workspace_.original);

  const std::pair<QPushButton*, Handler> clicks[] = {{Button2, &TForm1::Button2Click},
                                                     {Button3, &TForm1::Button3Click},
                                                     {Button4, &TForm1::Button4Click},
                                                     {Button1, &TForm1::Button1Click},
                                                     {Button5, &TForm1::Button5Click}};
  for (const auto& click : clicks) {
    connect(click.first, &QPushButton::clicked, this,
            [this, click] { Dispatch(click.second, click.first); });
  }
  connect(RadioButton1, &TRadioButton::CheckedByClick, this,
          [this] { Dispatch(&TForm1::RadioButton1Click, RadioButton1); });
  CreatePictureMenu();

  for (QWidget* control : ClientArea->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    control->installEventFilter(this);
  UpdateScrollExtent();
  setAcceptDrops(true);

  // The control that gets the focus when the window is first activated.
  Button2->setFocus(Qt::ActiveWindowFocusReason);
}

TForm1::~TForm1() = default;

void TForm1::ApplyFontPixelSizes() {
  auto apply = [](QWidget* w) {
    const QVariant px = w->property("fontPixelSize");
    if (!px.isValid()) return;
    // Only the size is set; the family comes from the window's font.
    QFont own;
    own.setPixelSize(px.toInt());
    w->setFont(own);
  };
  QFont windowFont = font();
  windowFont.setPixelSize(property("fontPixelSize").toInt());
  setFont(windowFont);
  for (QWidget* w : findChildren<QWidget*>()) apply(w);
}

QList<QWidget*> TForm1::TabOrder() const {
  return {Button2, Edit1, Button3, Button4,      Button1, Edit4,
          Edit5,   Edit2, Edit3,   RadioButton1, Edit6,   Button5};
}

DetectionTexts TForm1::FieldTexts() const {
  DetectionTexts t;
  t.rc = Edit1->text().toStdString();
  t.gc = Edit2->text().toStdString();
  t.bc = Edit3->text().toStdString();
  t.a = Edit4->text().toStdString();
  t.c = Edit5->text().toStdString();
  t.cutoff = Edit6->text().toStdString();
  return t;
}

void TForm1::Dispatch(Handler handler, QObject* sender) {
  RunShowingFailures([&] { (this->*handler)(sender); });
}

void TForm1::RunShowingFailures(const std::function<void()>& command) {
  std::exception_ptr failure;
  try {
    command();
  } catch (...) {
    failure = std::current_exception();
  }
  // Whatever the command changed is drawn once it has ended: after a failure, while the
  // error box is up (a failed detection shows the original it restored behind the box).
  Image1->PictureChanged();
  if (failure) HandleException(failure);
}

void TForm1::SetCaption(const QString& text) {
  // Qt removes a lone "[*]" and turns "[*][*]" into "[*]"; doubling every one leaves the
  // caption as the text stands.
  QString escaped = text;
  escaped.replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
  setWindowTitle(escaped);
}

void TForm1::Button3Click(QObject* /*Sender*/) {
  RunDetection(workspace_, FieldTexts(), RadioButton1->isChecked(), choices_);
}

void TForm1::RadioButton1Click(QObject* /*Sender*/) {
  if (!RadioButton1->isChecked()) return;
  workspace_.Restore();
  Button3Click(Button3);
}

void TForm1::Button5Click(QObject* /*Sender*/) { workspace_.Restore(); }

void TForm1::Button4Click(QObject* /*Sender*/) { close(); }

void TForm1::InstallImage(const TBitmap& bitmap) {
  InstallImage(bitmap, {0, 0, bitmap.Width(), bitmap.Height()});
}

void TForm1::InstallImage(const TBitmap& bitmap, const PixelRect& intact) {
  workspace_.Install(bitmap);
  intact_ = intact;
  const TBitmap& installed = workspace_.working.Bitmap();
  Image1->ResetZoom(QSize(installed.Width(), installed.Height()));
  if (!followsGain_) return;
  try {
    ChooseGain();
  } catch (const ENeedsColor&) {
    // A photo the chosen method cannot take keeps the fields; its detection says why.
  }
}

void TForm1::UpdateScrollExtent() {
  int right = 0;
  int bottom = 0;
  for (QWidget* control : ClientArea->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (control->isHidden()) continue;
    const QRect g = control->geometry();
    right = std::max(right, g.x() + g.width());
    bottom = std::max(bottom, g.y() + g.height());
  }
  if (ClientArea->size() != QSize(right, bottom)) ClientArea->resize(right, bottom);
}

void TForm1::MoveFocusAlongTabOrder(QWidget* from, bool forward) {
  const QList<QWidget*> order = TabOrder();
  const auto n = order.size();
  const auto at = order.indexOf(from);
  if (at < 0) return;
  for (qsizetype step = 1; step < n; ++step) {
    QWidget* next = order[(at + (forward ? step : n - step)) % n];
    if (next->isEnabled() && next->isVisible()) {
      next->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
      return;
    }
  }
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  if (FilterFileDrag(event) || FilterPictureMenu(watched, event)) return true;
  switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
      UpdateScrollExtent();
      break;
    case QEvent::KeyPress: {
      auto* button = qobject_cast<QAbstractButton*>(watched);
      if (!button) break;
      const auto* key = static_cast<QKeyEvent*>(event);
      switch (key->key()) {
        case Qt::Key_Left:
        case Qt::Key_Up:
          MoveFocusAlongTabOrder(button, false);
          return true;
        case Qt::Key_Right:
        case Qt::Key_Down:
          MoveFocusAlongTabOrder(button, true);
          return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
          // Enter presses the focused push button; no button is a default button.
          if (qobject_cast<QPushButton*>(button)) button->click();
          return true;
        default:
          break;
      }
      break;
    }
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

void TForm1::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  QTimer::singleShot(0, this, &TForm1::FitOuterSize);
}

// A window manager reparents the window into its frame some time after the first show, which
// moves the client area; the frame's size is known from then on.
void TForm1::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  FitOuterSize();
}

void TForm1::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  FitOuterSize();
}

void TForm1::FitOuterSize() {
  // The stored size is the outer size, frame included. Each frame is taken off once, so a
  // size the user gives the window later stays.
  const QWindow* window = windowHandle();
  if (!window || !isVisible()) return;
  if (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) return;
  const QMargins frame = window->frameMargins();
  if (frame == fittedFrame_) return;
  fittedFrame_ = frame;
  resize(outerSize_.shrunkBy(frame));
}

}  // namespace venule
