// The picture's context menu, and the window's commands behind its items.
#include "picture_menu.h"

#include <QAction>
#include <QActionGroup>
#include <QContextMenuEvent>
#include <QKeySequence>
#include <QLineEdit>

#include "tform1.h"
#include "venule/auto_gain.h"

namespace venule {

namespace {

// Control+Shift and a letter: no field, button or zoom key of the window uses any of them,
// and a text field leaves them to the window. Not A (a field's deselect), G (find previous
// in some keyboard schemes), U and E (input methods take them for Unicode and emoji entry).
QAction* AddItem(QMenu* menu, QWidget* window, const QString& text, Qt::Key letter) {
  QAction* item = menu->addAction(text);
  item->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | letter));
  item->setShortcutContext(Qt::WindowShortcut);
  // A menu's own keys work only while it is open; in the window they work all along.
  window->addAction(item);
  return item;
}

}  // namespace

TPictureMenu::TPictureMenu(QWidget* window) : QMenu(window) {
  AutoAmplification = AddItem(this, window, QStringLiteral("Automatic amplification"), Qt::Key_D);
  AutoAmplification->setCheckable(true);
  addSeparator();
  auto* methods = new QActionGroup(this);
  constexpr std::array<Qt::Key, 3> kMethodKeys = {Qt::Key_S, Qt::Key_H, Qt::Key_L};
  static_assert(kMethodKeys.size() == std::tuple_size_v<decltype(Methods)>);
  const auto listed = EmphasisMethods();
  for (std::size_t i = 0; i < Methods.size() && i < listed.size(); ++i) {
    QAction* item =
        AddItem(this, window, QStringLiteral("Emphasis: %1").arg(listed[i].name), kMethodKeys[i]);
    item->setCheckable(true);
    item->setData(static_cast<int>(i));
    methods->addAction(item);
    Methods[i] = item;
  }
  addSeparator();
  OnPhoto = AddItem(this, window, QStringLiteral("On the photo"), Qt::Key_P);
  OnPhoto->setCheckable(true);
  ColoringOff = AddItem(this, window, QStringLiteral("Coloring off"), Qt::Key_C);
  ColoringOff->setEnabled(false);
  Reflect({});
}

EmphasisMethod TPictureMenu::MethodOf(const QAction* item) {
  if (!item) return EmphasisMethod::kSpread;
  const auto listed = EmphasisMethods();
  const auto i = static_cast<std::size_t>(item->data().toInt());
  return i < listed.size() ? listed[i].method : EmphasisMethod::kSpread;
}

void TPictureMenu::Reflect(const DetectionChoices& choices, bool followsGain) {
  AutoAmplification->setChecked(followsGain);
  for (QAction* item : Methods) item->setChecked(MethodOf(item) == choices.method);
  OnPhoto->setChecked(choices.onPhoto);
}

void TPictureMenu::OpenAt(QPoint global) { popup(global); }

// --- The window's commands behind the items ---------------------------------------------

void TForm1::CreatePictureMenu() {
  PictureMenu1 = new TPictureMenu(this);
  const auto item = [this](QAction* action, Handler handler) {
    connect(action, &QAction::triggered, this, [this, action, handler] {
      Dispatch(handler, action);
      PictureMenu1->Reflect(choices_, followsGain_);
    });
  };
  item(PictureMenu1->AutoAmplification, &TForm1::AutoAmplificationClick);
  for (QAction* method : PictureMenu1->Methods) item(method, &TForm1::MethodClick);
  item(PictureMenu1->OnPhoto, &TForm1::OnPhotoClick);
  item(PictureMenu1->ColoringOff, &TForm1::ColoringOffClick);
  connect(RadioButton1, &QAbstractButton::toggled, PictureMenu1->ColoringOff, &QAction::setEnabled);
  // A pair typed (or set) in the fields is the user's own: it is kept from then on.
  for (QLineEdit* field : {Edit4, Edit5}) {
    connect(field, &QLineEdit::textChanged, this, [this] {
      if (writingGain_ || !followsGain_) return;
      followsGain_ = false;
      PictureMenu1->Reflect(choices_, followsGain_);
    });
  }
}

bool TForm1::FilterPictureMenu(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::ContextMenu) return false;
  const auto* request = static_cast<QContextMenuEvent*>(event);
  if (request->reason() == QContextMenuEvent::Mouse) {
    if (watched != Image1) return false;
    PictureMenu1->OpenAt(request->globalPos());
    return true;
  }
  // The context-menu key: a text field keeps its own editing menu; from a button or the
  // switch, which have none, the picture's menu opens on the part of the picture in view.
  if (!qobject_cast<QAbstractButton*>(watched)) return false;
  const QRect shown = Image1->visibleRegion().boundingRect();
  PictureMenu1->OpenAt(Image1->mapToGlobal(shown.isEmpty() ? QPoint() : shown.topLeft()));
  return true;
}

void TForm1::ChooseGain() {
  // The original's pixels decoded whole, as venule-batch --auto reads them; a picture with
  // nothing to stretch keeps the fields as they are.
  const Gain gain = AutoGain(workspace_.original.Bitmap(), choices_.method, intact_, 0, 0);
  if (gain.pair != Gain::Pair::kChosen) return;
  writingGain_ = true;
  Edit4->setText(QString::number(gain.a));
  Edit5->setText(QString::number(gain.c));
  writingGain_ = false;
}

void TForm1::AutoAmplificationClick(QObject* /*Sender*/) {
  ChooseGain();
  followsGain_ = true;
  Button3Click(Button3);
}

void TForm1::MethodClick(QObject* Sender) {
  const EmphasisMethod method = TPictureMenu::MethodOf(qobject_cast<QAction*>(Sender));
  // A method the picture cannot take is not chosen, and neither image changes.
  CheckColorFor(workspace_.original.Bitmap(), method);
  choices_.method = method;
  if (followsGain_) ChooseGain();
  Button3Click(Button3);
}

void TForm1::OnPhotoClick(QObject* /*Sender*/) {
  choices_.onPhoto = !choices_.onPhoto;
  Button3Click(Button3);
}

void TForm1::ColoringOffClick(QObject* /*Sender*/) {
  if (!RadioButton1->isChecked()) return;
  RadioButton1->TurnOff();
  Button3Click(Button3);
}

}  // namespace venule
