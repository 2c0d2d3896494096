// The main window: every control comes from the stored window description; the window
// adds the workspace, the handlers and the keyboard rules the controls rely on.
//
// The controls keep the form's generic names:
//   Button2 loads a picture (画像ファイルの読み込み), Button3 runs the detection (静脈検出),
//   Button1 saves the shown picture (画像を名前を付けて保存), Button5 shows the original
//   again (元の画像を見る), Button4 closes the window;
//   Edit1, Edit2, Edit3: the colouring colour's red, green and blue (Label1-3: R, G, B);
//   Edit4: the amplification in thousandths (Label5, Label4: x 0.001); Edit5: the lower
//   cut-off (Label7); Edit6: the colouring cut-off (Label6);
//   RadioButton1: Coloring;
//   PictureMenu1: the picture's context menu (not part of the form);
//   Image1: the working picture, the one on view (the detection's result); Image2: the
//   original, a hidden view that holds it.
#pragma once

#include <QList>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "file_dialogs.h"
#include "picture_menu.h"
#include "ui_tform1.h"
#include "venule/detection.h"
#include "venule/emphasis.h"
#include "venule/jpeg_image.h"
#include "venule/workspace.h"

namespace venule {

class TForm1 : public QWidget, public Ui::TForm1 {
  Q_OBJECT

 public:
  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

  // Handlers; each takes the control that raised the click. Failures leave them as
  // exceptions; the dispatch that calls them hands every failure to the error display.
  void Button2Click(QObject* Sender);
  void Button3Click(QObject* Sender);
  void Button4Click(QObject* Sender);
  void Button1Click(QObject* Sender);
  void RadioButton1Click(QObject* Sender);
  void Button5Click(QObject* Sender);
  // The picture menu's items (picture_menu.cpp); Sender is the item.
  void AutoAmplificationClick(QObject* Sender);
  void MethodClick(QObject* Sender);
  void OnPhotoClick(QObject* Sender);
  void ColoringOffClick(QObject* Sender);

  TPictureMenu* PictureMenu1 = nullptr;

  // The file dialogs; tests replace them.
  std::unique_ptr<IFileDialog> OpenDialog1;
  std::unique_ptr<IFileDialog> SaveDialog1;
  // What loaded pictures are decoded with; main sets PixelFormat from the screen's depth.
  TJPEGDefaultsRecord JPEGDefaults;

  Workspace& Work() { return workspace_; }
  // Installs a loaded image: Image1 takes it and its size, Image2 a copy. `intact` is its
  // part decoded whole (all of it when not given).
  void InstallImage(const TBitmap& bitmap);
  void InstallImage(const TBitmap& bitmap, const PixelRect& intact);
  // The load command from the point where its dialog has returned this path.
  void LoadFile(const QString& path);
  // The photo named on the command line, by its bytes as the file system spells it: the
  // load command as for a dialog's path, a failure shown in the error box.
  void OpenFile(const std::string& localPath);
  // Shows the text as the caption exactly; Qt would take "[*]" for its modified-marker.
  void SetCaption(const QString& text);
  // The six field texts as typed.
  DetectionTexts FieldTexts() const;
  // Every control in tab order, tab stop or not.
  QList<QWidget*> TabOrder() const;
  // What a detection shows beyond the fields and the switch, as the picture menu chose it.
  const DetectionChoices& Choices() const { return choices_; }
  // Automatic amplification was chosen and no pair set in the fields since: a change of
  // method or a new photo chooses the pair again.
  bool FollowsGain() const { return followsGain_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  using Handler = void (TForm1::*)(QObject*);
  void LoadLocalFile(const QString& caption, const std::string& localPath);
  void Dispatch(Handler handler, QObject* sender);
  // Runs a command as the handlers run: failures go to the error display.
  void RunShowingFailures(const std::function<void()>& command);
  // Drags that carry URLs are the window's, also over a text field.
  bool FilterFileDrag(QEvent* event);
  void CreatePictureMenu();
  // Writes the automatic pair of the original and the method into the fields, unless the
  // picture has nothing to stretch. Throws ENeedsColor as the method does.
  void ChooseGain();
  // A right click on the picture, or the context-menu key, opens the picture menu.
  bool FilterPictureMenu(QObject* watched, QEvent* event);
  void ApplyFontPixelSizes();
  void UpdateScrollExtent();
  void MoveFocusAlongTabOrder(QWidget* from, bool forward);
  void FitOuterSize();

  Workspace workspace_;
  PixelRect intact_;  // the original's part decoded whole
  DetectionChoices choices_;
  bool followsGain_ = false;
  bool writingGain_ = false;  // the fields are being written by ChooseGain
  QSize outerSize_;
  QMargins fittedFrame_;
};

}  // namespace venule
