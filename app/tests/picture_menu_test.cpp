// The picture's context menu: where it opens, its items' keys beside the form's own keys,
// each item against venule-batch run on the same file with the same fields (the report's
// pair, the pixels and the saved bytes), the colouring painted on the photo against a
// reference made from the photo and the batch's colouring mask, and the hard cases.
#include <gtest/gtest.h>
#include <QAction>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMetaEnum>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "bitmaps.h"
#include "sample.h"
#include "test_support.h"
#include "tform1.h"
#include "venule/auto_gain.h"
#include "venule/emphasis.h"
#include "venule/jpeg_image.h"
#include "window_support.h"

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace venule {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::string Local(const QString& path) { return QFile::encodeName(path).toStdString(); }

// Skin-like colours with ramps and texture, and a darker band across, so every method has
// values on both sides of a middle cut-off.
TBitmap Photo(int width, int height) {
  return test::PictureOf(width, height, TPixelFormat::pf24bit, [](int x, int y) {
    const int band = (y - x / 3 - 20) * (y - x / 3 - 20) < 16 ? 45 : 0;
    return RGBColor(170 + (x * 7 + y * 3) % 70 - band, 120 + (x * 5 + y * 11) % 50 - band / 3,
                    100 + (x * 13 + y * 2) % 40);
  });
}

Bytes GreyJpeg(int width, int height) {
  test::EncodeRecipe recipe;
  recipe.width = width;
  recipe.height = height;
  recipe.components = 1;
  recipe.input = JCS_GRAYSCALE;
  recipe.sample = [](int x, int y, int) {
    return static_cast<std::uint8_t>((x * 5 + y * 7) & 0xFF);
  };
  return test::Encode(recipe);
}

// The pair venule-batch reported for a file (by name), from its report.
struct Pair {
  QString amplification;
  QString lowerCutoff;
  bool operator==(const Pair&) const = default;
};
void PrintTo(const Pair& p, std::ostream* os) {
  *os << p.amplification.toStdString() << "/" << p.lowerCutoff.toStdString();
}
struct Reported {
  int exitCode = -1;
  std::map<QString, Pair> pairs;
};

class PictureMenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::App();
    SetApplicationTitle(QStringLiteral("Venule_tests"));
    ASSERT_TRUE(dir.isValid());
    NewForm();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    ASSERT_NE(menu, nullptr);
  }
  // A window as the program starts it, with scripted dialogs.
  void NewForm() {
    form = std::make_unique<TForm1>();
    const test::ScriptedDialogs dialogs = test::ScriptDialogsOf(*form);
    openDialog = dialogs.open;
    saveDialog = dialogs.save;
    form->show();
    menu = form->PictureMenu1;
  }
  void TearDown() override { form.reset(); }

  QString Path(const QString& name) const { return dir.filePath(name); }
  QString Write(const QString& name, const Bytes& bytes) {
    test::WriteFile(Local(Path(name)), bytes);
    return Path(name);
  }
  void Load(const QString& path) {
    openDialog->answers.push_back(path);
    QTest::mouseClick(form->Button2, Qt::LeftButton);
  }
  Bytes SaveShown() {
    const QString out = Path(QStringLiteral("window-%1.jpg").arg(++saves));
    saveDialog->answers.push_back(out);
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    return test::ReadFile(Local(out));
  }
  void SetFields(const QString& a, const QString& c) {
    form->Edit4->setText(a);
    form->Edit5->setText(c);
  }
  // Chooses an item by its key, pressed where the keyboard's focus is.
  void Press(const QAction* item) {
    QWidget* target = QApplication::focusWidget();
    ASSERT_NE(target, nullptr);
    const QKeyCombination keys = item->shortcut()[0];
    QTest::keyClick(target, keys.key(), keys.keyboardModifiers());
  }
  QAction* MethodItem(EmphasisMethod method) {
    for (QAction* item : menu->Methods)
      if (TPictureMenu::MethodOf(item) == method) return item;
    return nullptr;
  }
  void RightClick(QWidget* on, QPoint at) {
    QTest::mouseClick(form->windowHandle(), Qt::RightButton, {}, on->mapTo(form.get(), at));
  }
  // The context-menu key as the window delivers it: to the control with the focus.
  void MenuKey() {
    QWidget* target = QApplication::focusWidget();
    ASSERT_NE(target, nullptr);
    QContextMenuEvent request(QContextMenuEvent::Keyboard, QPoint(), target->mapToGlobal(QPoint()));
    QApplication::sendEvent(target, &request);
  }
  bool MenuOpen() const { return menu->isVisible(); }
  void CloseMenus() {
    while (QWidget* popup = QApplication::activePopupWidget()) popup->close();
  }

  // venule-batch on the files, its results and report in a folder of their own.
  Reported Batch(const QString& name, const QStringList& args, const QStringList& files) {
    const QString out = Path(QStringLiteral("batch-") + name);
    QProcess batch;
    batch.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    batch.start(QStringLiteral(VENULE_BINARY_DIR "/tools/venule-batch"),
                QStringList(args) << files << QStringLiteral("-o") << out
                                  << QStringLiteral("--report") << out + QStringLiteral(".csv"));
    Reported r;
    if (!batch.waitForFinished(60000) || batch.exitStatus() != QProcess::NormalExit) return r;
    r.exitCode = batch.exitCode();
    QFile report(out + QStringLiteral(".csv"));
    if (!report.open(QIODevice::ReadOnly)) return r;
    // input,...,amplification,lower_cutoff,method: the input (a path of ours) and the last
    // columns hold no commas.
    const QStringList rows = QString::fromUtf8(report.readAll()).split('\n', Qt::SkipEmptyParts);
    for (const QString& row : rows.mid(1)) {
      const QStringList columns = row.split(',');
      r.pairs[QFileInfo(columns.value(0)).fileName()] = {columns.value(columns.size() - 3),
                                                         columns.value(columns.size() - 2)};
    }
    return r;
  }
  QString BatchResult(const QString& name, const QString& file) const {
    return Path(QStringLiteral("batch-%1/%2").arg(name, file));
  }

  const TBitmap& Working() { return form->Work().working.Bitmap(); }
  const TBitmap& Original() { return form->Work().original.Bitmap(); }
  std::vector<QString> Messages() const {
    std::vector<QString> texts;
    for (const auto& shown : errors.Shown()) texts.push_back(shown.text);
    return texts;
  }

  QTemporaryDir dir;
  test::ErrorRecorder errors;
  std::unique_ptr<TForm1> form;
  TPictureMenu* menu = nullptr;
  test::ScriptedDialog* openDialog = nullptr;
  test::ScriptedDialog* saveDialog = nullptr;
  int saves = 0;
};

// --- Where the menu opens -------------------------------------------------------------------

TEST_F(PictureMenuTest, ARightClickOnThePictureOpensItAndTheKeysWorkAtEveryZoom) {
  form->InstallImage(Photo(900, 700));
  // Zoomed out the picture is smaller than the area around it; zoomed in it is larger.
  for (const int steps : {-2, 0, 3}) {
    SCOPED_TRACE(steps);
    form->Image1->ZoomToNatural();
    form->Image1->ZoomBy(steps, {});
    const QPoint inside = form->Image1->visibleRegion().boundingRect().center();
    RightClick(form->Image1, inside);
    EXPECT_TRUE(MenuOpen());
    CloseMenus();
    // Anywhere else, nothing: a button, a label, the window's margin beside a small picture.
    RightClick(form->Button3, {5, 5});
    RightClick(form->Label5, {2, 2});
    if (steps < 0) RightClick(form->Image1, {form->Image1->width() + 20, 20});
    EXPECT_FALSE(MenuOpen());
    CloseMenus();
    // The keys work at this zoom, and the detection they run keeps it.
    const bool onPhoto = form->Choices().onPhoto;
    Press(menu->OnPhoto);
    EXPECT_NE(form->Choices().onPhoto, onPhoto);
    EXPECT_EQ(form->Image1->ZoomStep(), steps);
    EXPECT_FALSE(SamePixels(Working(), Original()));
  }
}

TEST_F(PictureMenuTest, TheMenuKeyOpensItFromAButtonAndLeavesAFieldItsOwnMenu) {
  // The switch is checked first: unchecked it cannot have the focus.
  QTest::mouseClick(form->RadioButton1, Qt::LeftButton);
  for (QWidget* control : form->TabOrder()) {
    SCOPED_TRACE(control->objectName().toStdString());
    control->setFocus();
    MenuKey();
    const bool field = qobject_cast<QLineEdit*>(control) != nullptr;
    EXPECT_EQ(MenuOpen(), !field);
    if (field) {
      // The field's own editing menu came up instead.
      auto* own = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      EXPECT_TRUE(own != nullptr && own != menu);
    }
    CloseMenus();
  }
}

// --- The items' keys --------------------------------------------------------------------------

TEST_F(PictureMenuTest, ItemsShowKeysThatNoOtherKeyOfTheWindowUses) {
  const struct {
    QAction* item;
    const char* text;
    const char* keys;
  } items[] = {
      {menu->AutoAmplification, "Automatic amplification", "Ctrl+Shift+D"},
      {MethodItem(EmphasisMethod::kSpread), "Emphasis: spread", "Ctrl+Shift+S"},
      {MethodItem(EmphasisMethod::kHemoglobin), "Emphasis: hemoglobin", "Ctrl+Shift+H"},
      {MethodItem(EmphasisMethod::kLines), "Emphasis: lines", "Ctrl+Shift+L"},
      {menu->OnPhoto, "On the photo", "Ctrl+Shift+P"},
      {menu->ColoringOff, "Coloring off", "Ctrl+Shift+C"},
  };
  ASSERT_EQ(menu->actions().size() - 2, static_cast<qsizetype>(std::size(items)));  // separators
  // Every key a text field or the platform gives a meaning to, and the zoom keys.
  QList<QKeySequence> taken = {QKeySequence(Qt::CTRL | Qt::Key_1),
                               QKeySequence(Qt::CTRL | Qt::Key_0)};
  const QMetaEnum standard = QMetaEnum::fromType<QKeySequence::StandardKey>();
  for (int i = 0; i < standard.keyCount(); ++i)
    taken += QKeySequence::keyBindings(static_cast<QKeySequence::StandardKey>(standard.value(i)));
  for (const auto& i : items) {
    ASSERT_NE(i.item, nullptr) << i.text;
    EXPECT_EQ(i.item->text(), QString::fromUtf8(i.text));
    EXPECT_EQ(i.item->shortcut().toString(), QString::fromUtf8(i.keys));
    EXPECT_EQ(i.item->shortcutContext(), Qt::WindowShortcut);
    EXPECT_FALSE(taken.contains(i.item->shortcut())) << i.keys;
  }
  // As the form starts: the spread, not on the photo, nothing to turn off.
  EXPECT_TRUE(MethodItem(EmphasisMethod::kSpread)->isChecked());
  EXPECT_FALSE(menu->OnPhoto->isChecked());
  EXPECT_FALSE(menu->ColoringOff->isEnabled());
}

// The keys reach the window from every control, the fields included, change no field text
// and move no focus; Tab still walks the form's order afterwards.
TEST_F(PictureMenuTest, KeysWorkFromEveryControlAndLeaveFieldsAndFocusAlone) {
  std::vector<QString> texts;
  for (QLineEdit* field : form->findChildren<QLineEdit*>()) texts.push_back(field->text());
  // The switch is checked first: unchecked it cannot have the focus.
  QTest::mouseClick(form->RadioButton1, Qt::LeftButton);
  bool onPhoto = false;
  for (QWidget* control : form->TabOrder()) {
    SCOPED_TRACE(control->objectName().toStdString());
    control->setFocus();
    Press(menu->OnPhoto);
    onPhoto = !onPhoto;
    EXPECT_EQ(form->Choices().onPhoto, onPhoto);
    EXPECT_EQ(menu->OnPhoto->isChecked(), onPhoto);
    EXPECT_EQ(QApplication::focusWidget(), control);
  }
  std::vector<QString> after;
  for (QLineEdit* field : form->findChildren<QLineEdit*>()) after.push_back(field->text());
  EXPECT_EQ(after, texts);
  form->Button2->setFocus();
  QStringList walked;
  for (int i = 0; i < 12; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    walked << QApplication::focusWidget()->objectName();
  }
  EXPECT_EQ(walked, QStringList({"Edit1", "Button3", "Button4", "Button1", "Edit4", "Edit5",
                                 "Edit2", "Edit3", "RadioButton1", "Edit6", "Button5", "Button2"}));
  EXPECT_TRUE(errors.Shown().empty());
}

// --- Each item against venule-batch ---------------------------------------------------------

struct BatchCase {
  const char* name;
  EmphasisMethod method;
  bool autoGain;
  bool coloring;
  QString a, c;  // the fields (and the batch's values) before the item
  QStringList args;
};

TEST_F(PictureMenuTest, EachItemGivesThePairThePixelsAndTheBytesOfVenuleBatch) {
  // A whole photo, a greyscale one (the spread only) and one cut short, whose automatic pair
  // comes from the rows decoded whole.
  const Bytes whole = EncodeJpeg(Photo(203, 117), 90);
  const QString photo = Write(QStringLiteral("forearm.jpg"), whole);
  const QString grey = Write(QStringLiteral("grey.jpg"), GreyJpeg(45, 38));
  const Bytes large = EncodeJpeg(Photo(240, 400), 90);
  const QString cut =
      Write(QStringLiteral("cut.jpg"), Bytes(large.begin(), large.begin() + large.size() / 2));

  const BatchCase cases[] = {
      {"auto", EmphasisMethod::kSpread, true, false, "1000", "0", {"--auto"}},
      {"auto-lines-coloured",
       EmphasisMethod::kLines,
       true,
       true,
       "1000",
       "0",
       {"--auto", "--method", "lines", "--coloring", "--cutoff", "90"}},
      {"hemoglobin",
       EmphasisMethod::kHemoglobin,
       false,
       false,
       "1700",
       "-6",
       {"--method", "hemoglobin", "--amplification", "1700", "--lower-cutoff", "-6"}},
      {"lines", EmphasisMethod::kLines, false, false, "1000", "0", {"--method", "lines"}},
  };
  for (const BatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    const bool spread = c.method == EmphasisMethod::kSpread;
    const QStringList files = spread ? QStringList{photo, grey, cut} : QStringList{photo, cut};
    // The lossless result for the pixels, the window's encoding for the bytes.
    const QString jpegs = QString::fromUtf8(c.name);
    const QString pngs = jpegs + QStringLiteral("-png");
    const Reported batch = Batch(jpegs, c.args, files);
    ASSERT_EQ(batch.exitCode, 3) << "every file written, the cut one damaged";
    ASSERT_EQ(Batch(pngs,
                    QStringList(c.args) << "--format"
                                        << "png",
                    files)
                  .exitCode,
              3);

    for (const QString& file : files) {
      const QString name = QFileInfo(file).fileName();
      SCOPED_TRACE(name.toStdString());
      Load(file);
      SetFields(c.a, c.c);
      form->Edit6->setText(QStringLiteral("90"));
      if (c.coloring && !form->RadioButton1->isChecked())
        QTest::mouseClick(form->RadioButton1, Qt::LeftButton);
      ASSERT_EQ(form->RadioButton1->isChecked(), c.coloring);
      // The method's item runs the detection itself; automatic amplification then runs it
      // again with the pair it wrote.
      Press(MethodItem(c.method));
      EXPECT_EQ(form->Choices().method, c.method);
      if (c.autoGain) Press(menu->AutoAmplification);
      ASSERT_EQ(batch.pairs.count(name), 1u);
      EXPECT_EQ((Pair{form->Edit4->text(), form->Edit5->text()}), batch.pairs.at(name));

      const QImage lossless(BatchResult(pngs, QFileInfo(name).completeBaseName() + ".png"));
      ASSERT_EQ(lossless.size(), QSize(Working().Width(), Working().Height()));
      int differing = 0;
      for (int y = 0; y < lossless.height(); ++y)
        for (int x = 0; x < lossless.width(); ++x) {
          const TColor w = Working().GetPixel(x, y);
          differing += lossless.pixel(x, y) != qRgb(RedOf(w), GreenOf(w), BlueOf(w));
        }
      EXPECT_EQ(differing, 0);
      EXPECT_TRUE(SaveShown() == test::ReadFile(Local(BatchResult(jpegs, name))));
    }
    if (c.coloring) {
      // Back as the next case wants it.
      Press(menu->ColoringOff);
      ASSERT_FALSE(form->RadioButton1->isChecked());
    }
  }
  EXPECT_TRUE(Messages().empty());

  // The cut photo shows the fault: over all its rows the pair would be another one.
  Load(cut);
  const Gain overAll = AutoGain(Original(), EmphasisMethod::kSpread, 1000, 0);
  Press(MethodItem(EmphasisMethod::kSpread));
  Press(menu->AutoAmplification);
  EXPECT_NE(form->Edit4->text() + form->Edit5->text(),
            QString::number(overAll.a) + QString::number(overAll.c));
}

// The reference: the original photo, with the pixels that venule-batch's colouring coloured
// (its colouring colour is no grey, so its lossless result tells them apart) painted in that
// colour. The window shows it and saves it.
TEST_F(PictureMenuTest, OnThePhotoPaintsTheColouringMaskOverTheOriginal) {
  const QString photo = Write(QStringLiteral("forearm.jpg"), EncodeJpeg(Photo(203, 117), 90));
  const TColor color = RGBColor(250, 20, 240);
  for (const EmphasisMethodInfo& info : EmphasisMethods()) {
    SCOPED_TRACE(info.name);
    const QString name = QStringLiteral("mask-%1").arg(QString::fromUtf8(info.name));
    const Reported batch = Batch(name,
                                 {"--auto", "--method", info.name, "--coloring", "--r", "250",
                                  "--g", "20", "--b", "240", "--cutoff", "100", "--format", "png"},
                                 {photo});
    ASSERT_EQ(batch.exitCode, 0);
    const QImage mask(BatchResult(name, QStringLiteral("forearm.png")));
    ASSERT_FALSE(mask.isNull());

    Load(photo);
    TBitmap reference = Original();
    int painted = 0;
    for (int y = 0; y < mask.height(); ++y)
      for (int x = 0; x < mask.width(); ++x)
        if (mask.pixel(x, y) == qRgb(250, 20, 240)) {
          reference.SetPixel(x, y, color);
          ++painted;
        }
    ASSERT_GT(painted, 0);
    ASSERT_LT(painted, mask.width() * mask.height());

    form->Edit1->setText(QStringLiteral("250"));
    form->Edit2->setText(QStringLiteral("20"));
    form->Edit3->setText(QStringLiteral("240"));
    form->Edit6->setText(QStringLiteral("100"));
    Press(MethodItem(info.method));
    Press(menu->AutoAmplification);
    // On the photo paints whether or not the switch is on; here it is off.
    ASSERT_FALSE(form->RadioButton1->isChecked());
    Press(menu->OnPhoto);
    ASSERT_TRUE(form->Choices().onPhoto);
    EXPECT_TRUE(SamePixels(Working(), reference));
    EXPECT_TRUE(SaveShown() == EncodeJpeg(reference, 100));
    // And off again: the grey picture.
    Press(menu->OnPhoto);
    TBitmap grey = Original();
    DetectionParams p = ParseDetectionTexts(form->FieldTexts(), false);
    Detect(grey, p, info.method);
    EXPECT_TRUE(SamePixels(Working(), grey));
  }
  EXPECT_TRUE(Messages().empty());
}

// --- Colouring off ----------------------------------------------------------------------------

TEST_F(PictureMenuTest, ColoringOffTurnsTheSwitchBackToItsStartingState) {
  const auto detection = [&](bool coloring) {
    Workspace ws;
    ws.Install(LoadSamplePicture());
    RunDetection(ws, form->FieldTexts(), coloring);
    return ws.WorkingBitmap();
  };
  QTest::mouseClick(form->RadioButton1, Qt::LeftButton);
  ASSERT_TRUE(SamePixels(Working(), detection(true)));
  ASSERT_TRUE(menu->ColoringOff->isEnabled());
  form->Edit4->setFocus();
  Press(menu->ColoringOff);
  EXPECT_FALSE(form->RadioButton1->isChecked());
  EXPECT_EQ(form->RadioButton1->focusPolicy(), Qt::ClickFocus);
  EXPECT_TRUE(SamePixels(Working(), detection(false)));
  EXPECT_FALSE(menu->ColoringOff->isEnabled());
  // Off, the key does nothing: a run would show the error of this field.
  form->Edit1->setText(QStringLiteral("bad"));
  Press(menu->ColoringOff);
  EXPECT_TRUE(errors.Shown().empty());
  // The switch's first click runs the detection once again, and only that click.
  form->Edit1->setText(QStringLiteral("255"));
  QTest::mouseClick(form->RadioButton1, Qt::LeftButton);
  EXPECT_TRUE(form->RadioButton1->isChecked());
  EXPECT_TRUE(SamePixels(Working(), detection(true)));
  form->Edit1->setText(QStringLiteral("bad"));
  QTest::mouseClick(form->RadioButton1, Qt::LeftButton);
  EXPECT_TRUE(errors.Shown().empty());
}

// --- Hard cases -------------------------------------------------------------------------------

TEST_F(PictureMenuTest, AutomaticAmplificationOnHardPicturesEndsDefined) {
  const QString grey = Write(QStringLiteral("grey.jpg"), GreyJpeg(45, 38));
  const QString broken = Write(QStringLiteral("broken.jpg"), Bytes{'n', 'o', 't'});
  const struct {
    const char* what;
    std::function<void()> before;
    QString a, c;  // the fields after it
  } cases[] = {
      {"the sample", [] {}, "2932", "0"},
      {"the sample with the original shown",
       [&] {
         QTest::mouseClick(form->Button3, Qt::LeftButton);
         QTest::mouseClick(form->Button5, Qt::LeftButton);
       },
       "2932", "0"},
      {"after a load error: the picture that stayed", [&] { Load(broken); }, "2932", "0"},
      {"one colour: nothing to stretch, the fields stay",
       [&] {
         form->InstallImage(test::PictureOf(40, 30, TPixelFormat::pf24bit,
                                            [](int, int) { return RGBColor(200, 90, 60); }));
       },
       "1234", "7"},
      {"a greyscale photo under the spread: flat too", [&] { Load(grey); }, "1234", "7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    NewForm();
    SetFields(QStringLiteral("1234"), QStringLiteral("7"));
    c.before();
    errors.Clear();
    const TBitmap original = Original();
    menu->AutoAmplification->trigger();
    EXPECT_EQ(form->Edit4->text(), c.a);
    EXPECT_EQ(form->Edit5->text(), c.c);
    TBitmap expected = original;
    Detect(expected, ParseDetectionTexts(form->FieldTexts(), false));
    EXPECT_TRUE(SamePixels(Working(), expected));
    EXPECT_TRUE(SamePixels(Original(), original));
    EXPECT_TRUE(errors.Shown().empty());
  }
}

// A method that needs colour on a greyscale photo: the usual error box, both images and the
// chosen method as they were; automatic amplification with such a method chosen likewise.
TEST_F(PictureMenuTest, AColourMethodOnAGreyscalePhotoChangesNothing) {
  const QString photo = Write(QStringLiteral("forearm.jpg"), EncodeJpeg(Photo(80, 60), 90));
  const QString grey = Write(QStringLiteral("grey.jpg"), GreyJpeg(45, 38));
  const QString message =
      QStringLiteral("the %1 method needs a colour photo; this one is greyscale.");
  for (const EmphasisMethod method : {EmphasisMethod::kHemoglobin, EmphasisMethod::kLines}) {
    const QString name = QString::fromUtf8(InfoOf(method).name);
    SCOPED_TRACE(name.toStdString());
    // Chosen on the grey photo: refused.
    Load(grey);
    Press(MethodItem(EmphasisMethod::kSpread));
    QTest::mouseClick(form->Button3, Qt::LeftButton);
    const Bytes shown = test::StoredBytes(Working());
    const Bytes original = test::StoredBytes(Original());
    errors.Clear();
    Press(MethodItem(method));
    EXPECT_EQ(Messages(), std::vector<QString>{message.arg(name)});
    EXPECT_EQ(form->Choices().method, EmphasisMethod::kSpread);
    EXPECT_TRUE(MethodItem(EmphasisMethod::kSpread)->isChecked());
    EXPECT_FALSE(MethodItem(method)->isChecked());
    EXPECT_EQ(test::StoredBytes(Working()), shown);
    EXPECT_EQ(test::StoredBytes(Original()), original);

    // Chosen on a colour photo, then a grey photo loaded: the detection and automatic
    // amplification say the same, and the fields stay.
    Load(photo);
    Press(MethodItem(method));
    Load(grey);
    errors.Clear();
    SetFields(QStringLiteral("1000"), QStringLiteral("0"));
    for (QAction* item : {menu->AutoAmplification, menu->OnPhoto}) item->trigger();
    QTest::mouseClick(form->Button3, Qt::LeftButton);
    EXPECT_EQ(Messages(), std::vector<QString>(3, message.arg(name)));
    EXPECT_EQ(form->Edit4->text(), QStringLiteral("1000"));
    EXPECT_TRUE(SamePixels(Working(), Original()));
    menu->OnPhoto->trigger();  // back off, for the next method
  }
}

}  // namespace
}  // namespace venule

namespace venule {
namespace {

// Once chosen, automatic amplification stays in force (its item checked): a change of
// method or a new photo chooses the pair again, until a pair is set in the fields.
TEST_F(PictureMenuTest, AutomaticAmplificationFollowsTheMethodAndThePhoto) {
  const auto pairOf = [&](EmphasisMethod method) {
    const Gain g = AutoGain(Original(), method, 0, 0);
    return Pair{QString::number(g.a), QString::number(g.c)};
  };
  const auto fields = [&] { return Pair{form->Edit4->text(), form->Edit5->text()}; };
  EXPECT_FALSE(menu->AutoAmplification->isChecked());
  Press(menu->AutoAmplification);
  EXPECT_TRUE(menu->AutoAmplification->isChecked());
  EXPECT_EQ(fields(), pairOf(EmphasisMethod::kSpread));

  for (const EmphasisMethod method : {EmphasisMethod::kLines, EmphasisMethod::kHemoglobin}) {
    SCOPED_TRACE(InfoOf(method).name);
    Press(MethodItem(method));
    EXPECT_EQ(fields(), pairOf(method));
    EXPECT_NE(fields(), pairOf(EmphasisMethod::kSpread));
    EXPECT_TRUE(menu->AutoAmplification->isChecked());
    TBitmap expected = Original();
    Detect(expected, ParseDetectionTexts(form->FieldTexts(), false), method);
    EXPECT_TRUE(SamePixels(Working(), expected));
  }

  // A new photo: its own pair for the method chosen, written as it loads.
  Load(Write(QStringLiteral("forearm.jpg"), EncodeJpeg(Photo(203, 117), 90)));
  EXPECT_EQ(fields(), pairOf(EmphasisMethod::kHemoglobin));
  EXPECT_TRUE(menu->AutoAmplification->isChecked());
  // A greyscale photo under a colour method: the fields stay, and nothing is shown at load.
  const Pair before = fields();
  errors.Clear();
  Load(Write(QStringLiteral("grey.jpg"), GreyJpeg(45, 38)));
  EXPECT_EQ(fields(), before);
  EXPECT_TRUE(errors.Shown().empty());

  // A pair of one's own ends it: the next method keeps that pair.
  Load(Write(QStringLiteral("forearm.jpg"), EncodeJpeg(Photo(203, 117), 90)));
  SetFields(QStringLiteral("1500"), QStringLiteral("3"));
  EXPECT_FALSE(menu->AutoAmplification->isChecked());
  Press(MethodItem(EmphasisMethod::kLines));
  EXPECT_EQ(fields(), (Pair{QStringLiteral("1500"), QStringLiteral("3")}));
  EXPECT_FALSE(menu->AutoAmplification->isChecked());
  // Chosen again, it is in force again.
  Press(menu->AutoAmplification);
  EXPECT_TRUE(menu->AutoAmplification->isChecked());
  EXPECT_EQ(fields(), pairOf(EmphasisMethod::kLines));
}

}  // namespace
}  // namespace venule
