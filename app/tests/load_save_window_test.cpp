// The window's load and save commands: scripted dialogs through the seam for the commands
// themselves, the real dialogs for what they remember, and venule-batch as a peer that must
// write the same bytes for the same file and parameters.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "allocation_limit.h"
#include "bitmaps.h"
#include "sample.h"
#include "test_support.h"
#include "tform1.h"
#include "venule/detection.h"
#include "venule/errors.h"
#include "venule/jpeg_image.h"
#include "window_support.h"

// Readable failure output for texts and paths.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QStringList& l, std::ostream* os) {
  *os << '{' << l.join(QStringLiteral("\", \"")).prepend(u'"').append(u'"').toStdString() << '}';
}

namespace venule {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::string Local(const QString& path) { return QFile::encodeName(path).toStdString(); }
Bytes ReadBytes(const QString& path) { return test::ReadFile(Local(path)); }

// A skin-like picture with ramps and texture, so detection gives many levels.
TBitmap Picture(int width, int height) {
  return test::PictureOf(width, height, TPixelFormat::pf24bit, [](int x, int y) {
    return RGBColor(150 + (x * 7 + y * 3) % 90, 110 + (x * 5 + y * 11) % 80,
                    90 + (x * 13 + y * 2) % 60);
  });
}

// A greyscale or CMYK file straight from libjpeg (our encoder writes colour only), with
// gradients and texture in every component.
Bytes LibjpegEncode(int width, int height, J_COLOR_SPACE space) {
  test::EncodeRecipe recipe;
  recipe.width = width;
  recipe.height = height;
  recipe.components = space == JCS_CMYK ? 4 : 1;
  recipe.input = space;
  recipe.quality = 75;  // libjpeg's own default
  recipe.sample = [](int x, int y, int k) {
    return static_cast<std::uint8_t>((x * (5 + 3 * k) + y * (7 - k) + ((x / 3 + y) % 2) * 29) &
                                     0xFF);
  };
  return test::Encode(recipe);
}

TBitmap Decode(const QString& path) { return LoadJpegFile(Local(path)); }

QString OsText(int code) { return QString::fromLocal8Bit(std::strerror(code)); }

class LoadSaveWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::App();
    SetApplicationTitle(QStringLiteral("Venule_tests"));
    ASSERT_TRUE(dir.isValid());
    form = std::make_unique<TForm1>();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    startCaption = form->windowTitle();
  }
  void TearDown() override { form.reset(); }

  // Puts scripted dialogs in place of the real ones.
  void ScriptDialogs() {
    const test::ScriptedDialogs dialogs = test::ScriptDialogsOf(*form);
    openDialog = dialogs.open;
    saveDialog = dialogs.save;
  }

  QString Path(const QString& name) const { return dir.filePath(name); }
  QString Fixture(const QString& name, int width, int height) {
    const QString path = Path(name);
    test::WriteFile(Local(path), EncodeJpeg(Picture(width, height), 90));
    return path;
  }

  void Click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }
  void Load(const QString& path) {
    openDialog->answers.push_back(path);
    Click(form->Button2);
  }
  void Save(const QString& path) {
    saveDialog->answers.push_back(path);
    Click(form->Button1);
  }

  const TBitmap& Working() { return form->Work().working.Bitmap(); }
  const TBitmap& Original() { return form->Work().original.Bitmap(); }
  QSize ViewSize() const { return form->Image1->size(); }
  std::vector<QString> Messages() const {
    std::vector<QString> texts;
    for (const auto& shown : errors.Shown()) {
      EXPECT_EQ(shown.caption, QStringLiteral("Venule_tests"));
      texts.push_back(shown.text);
    }
    return texts;
  }

  QTemporaryDir dir;
  test::ErrorRecorder errors;
  std::unique_ptr<TForm1> form;
  test::ScriptedDialog* openDialog = nullptr;
  test::ScriptedDialog* saveDialog = nullptr;
  QString startCaption;
};

TEST_F(LoadSaveWindowTest, CancelledLoadChangesNothing) {
  ScriptDialogs();
  Click(form->Button3);  // a working image that differs from the original
  const TBitmap working = Working();
  const TBitmap original = Original();
  const QSize view = ViewSize();
  openDialog->answers.push_back(std::nullopt);
  Click(form->Button2);
  EXPECT_EQ(openDialog->shown, 1);
  EXPECT_EQ(form->windowTitle(), startCaption);
  EXPECT_TRUE(Working().SharesStorageWith(working));
  EXPECT_TRUE(Original().SharesStorageWith(original));
  EXPECT_EQ(ViewSize(), view);
  EXPECT_TRUE(Messages().empty());
}

TEST_F(LoadSaveWindowTest, ALoadShowsThePathAndInstallsTheImageInBothViews) {
  ScriptDialogs();
  // Sizes that are not multiples of the 16-pixel blocks; one a single pixel high. The
  // detection before the load checks that the load replaces the working image too.
  const struct { int width, height; } cases[] = {{203, 117}, {37, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    Click(form->Button3);
    const QString path = Fixture(QStringLiteral("in %1.jpg").arg(c.width), c.width, c.height);
    Load(path);
    EXPECT_EQ(form->windowTitle(), path);
    EXPECT_EQ(ViewSize(), QSize(c.width, c.height));
    const TBitmap expected = Decode(path);
    EXPECT_EQ(Working().PixelFormat(), TPixelFormat::pf24bit);
    EXPECT_TRUE(SamePixels(Working(), expected));
    EXPECT_TRUE(SamePixels(Original(), expected));
    // Detection now starts from the loaded picture, not from the sample.
    Click(form->Button5);
    EXPECT_TRUE(SamePixels(Working(), expected));
  }
  EXPECT_TRUE(Messages().empty());
}

TEST_F(LoadSaveWindowTest, AFailedLoadChangesTheCaptionOnly) {
  ScriptDialogs();
  test::WriteText(Local(Path(QStringLiteral("notes.txt"))), "plain text, not a picture\n");
  test::WriteFile(Local(Path(QStringLiteral("empty.jpg"))), {});
  QDir(dir.path()).mkdir(QStringLiteral("folder.jpg"));
  const QString missing = Path(QStringLiteral("missing.jpg"));
  const QString folder = Path(QStringLiteral("folder.jpg"));
  const QString large = Fixture(QStringLiteral("large.jpg"), 200, 150);
  const struct {
    QString path;
    QString message;
    std::size_t pixelLimit = 0;  // bytes one pixel buffer may take; 0: the default
  } cases[] = {
      // The open failure ends in a blank, so the display adds no period to it.
      {missing, QStringLiteral("ファイル %1 は開けません。 %2 ").arg(missing, OsText(ENOENT))},
      {folder, QStringLiteral("ファイル %1 は開けません。 %2 ").arg(folder, OsText(EISDIR))},
      {Path(QStringLiteral("notes.txt")), QStringLiteral("JPEG エラー #53.")},
      {Path(QStringLiteral("empty.jpg")), QStringLiteral("JPEG エラー #42.")},
      {large, QStringLiteral("メモリが足りません."), 200 * 150 * 3 - 1},
  };
  // A loaded picture with detection on top: neither image may move on a failure.
  Load(Fixture(QStringLiteral("good.jpg"), 40, 30));
  Click(form->Button3);
  const TBitmap working = Working();
  const TBitmap original = Original();
  std::size_t shown = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    {
      test::AllocationLimitGuard limit(c.pixelLimit);
      Load(c.path);
    }
    EXPECT_EQ(form->windowTitle(), c.path);
    EXPECT_EQ(openDialog->FileName(), c.path);
    EXPECT_TRUE(Working().SharesStorageWith(working));
    EXPECT_TRUE(Original().SharesStorageWith(original));
    EXPECT_EQ(ViewSize(), QSize(40, 30));
    const std::vector<QString> texts = Messages();
    ASSERT_EQ(texts.size(), ++shown);
    EXPECT_EQ(texts.back(), c.message);
  }
}

// "venule FILE": the named photo goes the load command's way. One that cannot be read
// shows the load's own message in the error box, the caption names it, and the sample
// stays; the name's bytes reach the file system as given, also when they are not UTF-8.
TEST_F(LoadSaveWindowTest, APhotoNamedOnTheCommandLineLoadsAsTheLoadButtonLoadsIt) {
  test::WriteText(Local(Path(QStringLiteral("notes.txt"))), "plain text, not a picture\n");
  test::WriteFile(Local(Path(QStringLiteral("empty.jpg"))), {});
  const std::string latin1 = Local(dir.path()) + "/arm\xe9.jpg";  // "armé.jpg" in Latin-1
  test::WriteFile(latin1, EncodeJpeg(Picture(30, 20), 90));
  const QString missing = Path(QStringLiteral("missing.jpg"));
  const struct {
    std::string path;
    QString message;  // empty: loads
  } cases[] = {
      {Local(missing),
       QStringLiteral("ファイル %1 は開けません。 %2 ").arg(missing, OsText(ENOENT))},
      {Local(Path(QStringLiteral("notes.txt"))), QStringLiteral("JPEG エラー #53.")},
      {Local(Path(QStringLiteral("empty.jpg"))), QStringLiteral("JPEG エラー #42.")},
      {latin1, {}},
  };
  const TBitmap sample = Original();
  const QSize view = ViewSize();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    errors.Clear();
    form->OpenFile(c.path);
    EXPECT_EQ(form->windowTitle(), QFile::decodeName(c.path.c_str()));
    if (!c.message.isEmpty()) {
      EXPECT_EQ(Messages(), std::vector<QString>{c.message});
      EXPECT_TRUE(Original().SharesStorageWith(sample));
      EXPECT_EQ(ViewSize(), view);
      continue;
    }
    EXPECT_TRUE(Messages().empty());
    EXPECT_TRUE(SamePixels(Original(), LoadJpegFile(c.path)));
    EXPECT_EQ(ViewSize(), QSize(30, 20));
  }
}

TEST_F(LoadSaveWindowTest, CancelledSaveWritesNothingAndChangesNothing) {
  ScriptDialogs();
  Click(form->Button3);
  const TBitmap working = Working();
  saveDialog->answers.push_back(std::nullopt);
  Click(form->Button1);
  EXPECT_EQ(saveDialog->shown, 1);
  EXPECT_EQ(form->windowTitle(), startCaption);
  EXPECT_TRUE(QDir(dir.path()).isEmpty());
  EXPECT_TRUE(Working().SharesStorageWith(working));
  EXPECT_TRUE(Messages().empty());
}

TEST_F(LoadSaveWindowTest, ASaveWritesTheImageOnShowAtQuality100) {
  ScriptDialogs();
  const QString loaded = Fixture(QStringLiteral("arm.jpg"), 61, 45);
  const TBitmap sample = LoadSamplePicture();
  auto detected = [](const TBitmap& from, bool coloring) {
    Workspace ws;
    ws.original.SetBitmap(from);
    RunDetection(ws, DetectionTexts{}, coloring);
    return ws.WorkingBitmap();
  };
  const struct {
    const char* name;
    std::function<void()> steps;
    std::function<TBitmap()> expected;
  } cases[] = {
      {"sample as started", [] {}, [&] { return sample; }},
      {"after detection", [&] { Click(form->Button3); }, [&] { return detected(sample, false); }},
      {"after detection with colouring",
       [&] { QTest::mouseClick(form->RadioButton1, Qt::LeftButton); },
       [&] { return detected(sample, true); }},
      {"after view original", [&] { Click(form->Button5); }, [&] { return sample; }},
      {"after a load", [&] { Load(loaded); }, [&] { return Decode(loaded); }},
      {"after a load and detection", [&] { Click(form->Button3); },
       [&] { return detected(Decode(loaded), true); }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.steps();
    const TBitmap expected = c.expected();
    ASSERT_TRUE(SamePixels(Working(), expected));
    const TBitmap before = Working();
    const QString out = Path(QStringLiteral("out%1.jpg").arg(n++));
    Save(out);
    EXPECT_EQ(form->windowTitle(), out);
    const Bytes written = ReadBytes(out);
    ASSERT_FALSE(written.empty());
    EXPECT_TRUE(written == EncodeJpeg(expected, 100)) << written.size() << " bytes";
    // The save neither rewrites nor replaces what is shown.
    EXPECT_TRUE(Working().SharesStorageWith(before));
    EXPECT_TRUE(SamePixels(Working(), expected));
  }
  EXPECT_TRUE(Messages().empty());
}

TEST_F(LoadSaveWindowTest, ASaveThatCannotBeWrittenIsReportedWithItsAbsolutePath) {
  ScriptDialogs();
  QDir(dir.path()).mkdir(QStringLiteral("taken"));
  test::WriteText(Local(Path(QStringLiteral("plain file"))), "kept as it is");
  const QString inMissing = Path(QStringLiteral("no such folder/out.jpg"));
  const QString directory = Path(QStringLiteral("taken"));
  const QString underFile = Path(QStringLiteral("plain file/out.jpg"));
  const auto cannotCreate = [](const QString& path, int code) {
    return QStringLiteral("ファイル \"%1\" を作成できません。%2.").arg(path, OsText(code));
  };
  const struct {
    QString path;
    QString message;
  } cases[] = {
      {inMissing, cannotCreate(inMissing, ENOENT)},
      {directory, cannotCreate(directory, EISDIR)},
      {underFile, cannotCreate(underFile, ENOTDIR)},
      // Created but not written in full: a failure, never a silent success.
      {QStringLiteral("/dev/full"),
       QStringLiteral("ファイル \"/dev/full\" に書き込めません。%1.").arg(OsText(ENOSPC))},
  };
  Click(form->Button3);
  const TBitmap working = Working();
  std::size_t shown = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    Save(c.path);
    EXPECT_EQ(form->windowTitle(), c.path);
    const std::vector<QString> texts = Messages();
    ASSERT_EQ(texts.size(), ++shown);
    EXPECT_EQ(texts.back(), c.message);
    EXPECT_TRUE(Working().SharesStorageWith(working));
  }
  EXPECT_FALSE(QFile::exists(inMissing));
  EXPECT_TRUE(QDir(directory).isEmpty());
  EXPECT_TRUE(ReadBytes(Path(QStringLiteral("plain file"))) ==
              Bytes({'k', 'e', 'p', 't', ' ', 'a', 's', ' ', 'i', 't', ' ', 'i', 's'}));
}

// --- The real dialogs, answered while they are open ---------------------------------------

// How a test answers the question a save dialog asks before it replaces a file.
enum class Reply {
  kEnter,   // Return, as a user who pressed Enter twice
  kEscape,  // Esc
  kYes,     // a click on the button that agrees to replace
};

// What to do with the next file dialog: type `name` into its name box and confirm, or
// press Enter on the name it starts with, or cancel (empty name, no Enter).
struct DialogScript {
  QString name;
  bool enterOnPreset = false;
  Reply reply = Reply::kEscape;
  std::function<void()> whileAsked;  // runs while the question is up, before the reply
};
DialogScript Typed(QString name, Reply reply = Reply::kEscape,
                   std::function<void()> whileAsked = {}) {
  return {std::move(name), false, reply, std::move(whileAsked)};
}
DialogScript EnterOnPreset(Reply reply) { return {{}, true, reply, {}}; }

// What one real file dialog showed and how it was answered.
struct DialogSeen {
  bool open = false;   // accept mode of the dialog
  QStringList preset;  // the names it started with
  QString nameBox;     // the text of its name box
  QString title;
  QStringList nameFilters;
  QString selectedFilter;
  QString defaultSuffix;
  QFileDialog::FileMode fileMode = QFileDialog::ExistingFile;
  bool confirmsOverwrite = true;
  QStringList asked;             // the texts of the message boxes that came up
  bool openAfterAnswer = false;  // the dialog was still open once its questions were answered
  bool shown = false;            // a file dialog came up at all
};

// Watches for the next modal file dialog and answers it as the script says. A message box
// that comes up (the overwrite question) is recorded and answered; a dialog still open
// after that is cancelled, so nothing hangs.
class DialogAnswerer : public QObject {
 public:
  DialogAnswerer(DialogScript script, DialogSeen* seen) : script_(std::move(script)), seen_(seen) {
    connect(&timer_, &QTimer::timeout, this, [this] { Poll(); });
    timer_.start(10);
    clock_.start();
  }

 private:
  void Poll() {
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      AnswerQuestion(box);
      return;
    }
    // A dialog that never comes up, or one that does not close, must not hang the run.
    if (clock_.elapsed() > 30000) {
      if (auto* stuck = qobject_cast<QDialog*>(modal)) stuck->reject();
      return;
    }
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    if (!dialog) return;
    if (answered_ == dialog) {  // still open after the answer: it refused the name
      seen_->openAfterAnswer = true;
      dialog->reject();
      return;
    }
    answered_ = dialog;
    Record(dialog);
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (script_.enterOnPreset && name) {
      // Queued, so that this poll returns and can still answer a box the dialog's own
      // checks open from inside accept().
      QTimer::singleShot(0, name, [name] { QTest::keyClick(name, Qt::Key_Return); });
      return;
    }
    if (script_.name.isEmpty()) {
      dialog->reject();
      return;
    }
    if (name) {
      // As typed: typing into the focused name box deselects the preset the list started
      // with, and a selection in the list would win over the typed name.
      if (auto* list = dialog->findChild<QListView*>(QStringLiteral("listView")))
        list->selectionModel()->clearSelection();
      name->setText(script_.name);
    } else {
      dialog->selectFile(script_.name);
    }
    QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
  }

  void Record(QFileDialog* dialog) {
    seen_->shown = true;
    seen_->open = dialog->acceptMode() == QFileDialog::AcceptOpen;
    seen_->preset = dialog->selectedFiles();
    seen_->title = dialog->windowTitle();
    seen_->nameFilters = dialog->nameFilters();
    seen_->selectedFilter = dialog->selectedNameFilter();
    seen_->defaultSuffix = dialog->defaultSuffix();
    seen_->fileMode = dialog->fileMode();
    seen_->confirmsOverwrite = !dialog->testOption(QFileDialog::DontConfirmOverwrite);
    if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
      seen_->nameBox = name->text();
  }

  void AnswerQuestion(QMessageBox* box) {
    seen_->asked.push_back(box->text());
    if (script_.whileAsked) script_.whileAsked();
    // Keys go where the keyboard would send them: the box's focused button.
    QWidget* keys = box->focusWidget() ? box->focusWidget() : box;
    switch (script_.reply) {
      case Reply::kEnter:
        QTest::keyClick(keys, Qt::Key_Return);
        break;
      case Reply::kEscape:
        QTest::keyClick(keys, Qt::Key_Escape);
        break;
      case Reply::kYes:
        if (QAbstractButton* yes = box->button(QMessageBox::Yes))
          QTest::mouseClick(yes, Qt::LeftButton);
        break;
    }
    // A box that took none of these must not hang the run; it counts as refused.
    if (box->isVisible()) box->reject();
  }

  DialogScript script_;
  DialogSeen* seen_;
  QTimer timer_;
  QElapsedTimer clock_;
  QFileDialog* answered_ = nullptr;
};

class RealDialogTest : public LoadSaveWindowTest {
 protected:
  // The title Qt gives a file dialog of this kind when none is set.
  static QString DefaultTitle(QFileDialog::AcceptMode mode) {
    QFileDialog probe;
    probe.setAcceptMode(mode);
    return probe.windowTitle();
  }

  DialogSeen Answer(QPushButton* button, const QString& answer) {
    return Answer(button, Typed(answer));
  }
  DialogSeen Answer(QPushButton* button, DialogScript script) {
    DialogSeen seen;
    const DialogAnswerer answerer(std::move(script), &seen);
    Click(button);
    EXPECT_TRUE(seen.shown);
    return seen;
  }
};

TEST_F(RealDialogTest, TheOpenDialogTakesAnyNameAndStartsFromTheLastOne) {
  const QString missing = Path(QStringLiteral("typed but missing.jpg"));
  const QString good = Fixture(QStringLiteral("good.jpg"), 20, 10);

  DialogSeen first = Answer(form->Button2, missing);
  EXPECT_TRUE(first.open);
  EXPECT_EQ(first.title, DefaultTitle(QFileDialog::AcceptOpen));
  EXPECT_TRUE(first.nameBox.isEmpty()) << first.nameBox.toStdString();
  EXPECT_EQ(first.fileMode, QFileDialog::AnyFile);
  EXPECT_TRUE(first.defaultSuffix.isEmpty());
  // Qt's own entry for every file comes first and is chosen, so nothing is filtered; phones'
  // HEIF photos are offered after it.
  ASSERT_EQ(first.nameFilters.size(), 2);
  EXPECT_TRUE(first.nameFilters.value(0).endsWith(QStringLiteral("(*)")));
  EXPECT_EQ(first.selectedFilter, first.nameFilters.value(0));
  EXPECT_EQ(first.nameFilters.value(1), QStringLiteral("HEIF (*.heic *.heif *.HEIC *.HEIF)"));
  // The missing file was returned and failed only when opened.
  EXPECT_EQ(form->windowTitle(), missing);
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_TRUE(Messages().front().startsWith(QStringLiteral("ファイル %1 ").arg(missing)));

  // Remembered although that load failed.
  DialogSeen second = Answer(form->Button2, good);
  EXPECT_EQ(second.preset, QStringList{missing});
  EXPECT_EQ(form->windowTitle(), good);
  EXPECT_EQ(ViewSize(), QSize(20, 10));

  // A cancel keeps the name and changes nothing.
  DialogSeen third = Answer(form->Button2, QString());
  EXPECT_EQ(third.preset, QStringList{good});
  EXPECT_EQ(form->windowTitle(), good);
  DialogSeen fourth = Answer(form->Button2, QString());
  EXPECT_EQ(fourth.preset, QStringList{good});
  EXPECT_EQ(Messages().size(), 1u);
}

TEST_F(RealDialogTest, TheSaveDialogKeepsItsOwnNameAndAsksBeforeReplacing) {
  const QString noExtension = Path(QStringLiteral("result"));
  const QString loaded = Fixture(QStringLiteral("arm.jpg"), 33, 17);

  DialogSeen first = Answer(form->Button1, noExtension);
  EXPECT_FALSE(first.open);
  EXPECT_EQ(first.title, DefaultTitle(QFileDialog::AcceptSave));
  EXPECT_TRUE(first.confirmsOverwrite);
  EXPECT_TRUE(first.asked.isEmpty()) << "a new file needs no question";
  EXPECT_TRUE(first.defaultSuffix.isEmpty());
  EXPECT_EQ(first.nameFilters.size(), 1);
  EXPECT_TRUE(first.nameFilters.value(0).endsWith(QStringLiteral("(*)")));
  EXPECT_EQ(form->windowTitle(), noExtension);
  // Exactly the typed name, no extension added.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), (QStringList{"arm.jpg", "result"}));
  const Bytes firstBytes = ReadBytes(noExtension);
  EXPECT_TRUE(firstBytes == EncodeJpeg(LoadSamplePicture(), 100));

  // The open dialog has its own, still empty, name; the load does not touch the save's.
  DialogSeen open = Answer(form->Button2, loaded);
  EXPECT_TRUE(open.nameBox.isEmpty()) << open.nameBox.toStdString();

  // Saving over the existing file: agreed to, the file holds only the new image.
  DialogSeen second = Answer(form->Button1, Typed(noExtension, Reply::kYes));
  EXPECT_EQ(second.preset, QStringList{noExtension});
  ASSERT_EQ(second.asked.size(), 1);
  EXPECT_TRUE(second.asked.front().contains(QStringLiteral("result")))
      << second.asked.front().toStdString();
  EXPECT_FALSE(second.openAfterAnswer);
  EXPECT_TRUE(ReadBytes(noExtension) == EncodeJpeg(Decode(loaded), 100));

  DialogSeen third = Answer(form->Button1, QString());
  EXPECT_EQ(third.preset, QStringList{noExtension});
  EXPECT_EQ(form->windowTitle(), noExtension);
  EXPECT_TRUE(Messages().empty());
}

// Save and Enter on the next photo used to replace the last result unasked, and a save
// under the loaded photo's own name replaced the photo. Declining leaves the dialog open
// and, once it is cancelled, nothing changed: files, caption, picture.
TEST_F(RealDialogTest, ASaveOntoAnExistingFileHappensOnlyWhenAgreedTo) {
  const QString first = Fixture(QStringLiteral("first.jpg"), 40, 30);
  const QString next = Fixture(QStringLiteral("next.jpg"), 36, 28);
  const QString result = Path(QStringLiteral("result.jpg"));
  Answer(form->Button2, first);
  Click(form->Button3);
  EXPECT_TRUE(Answer(form->Button1, result).asked.isEmpty());
  Answer(form->Button2, next);
  Click(form->Button3);
  const TBitmap working = Working();
  const Bytes resultBefore = ReadBytes(result);
  const Bytes nextBefore = ReadBytes(next);
  ASSERT_FALSE(resultBefore.empty());

  const struct {
    const char* what;
    DialogScript script;
  } declined[] = {
      {"Enter on the last result, Enter", EnterOnPreset(Reply::kEnter)},
      {"Enter on the last result, Esc", EnterOnPreset(Reply::kEscape)},
      {"the loaded photo's own name, Enter", Typed(next, Reply::kEnter)},
  };
  for (const auto& c : declined) {
    SCOPED_TRACE(c.what);
    const DialogSeen seen = Answer(form->Button1, c.script);
    EXPECT_EQ(seen.preset, QStringList{result});
    ASSERT_EQ(seen.asked.size(), 1);
    EXPECT_TRUE(seen.openAfterAnswer);
    EXPECT_EQ(form->windowTitle(), next);
    EXPECT_TRUE(ReadBytes(result) == resultBefore);
    EXPECT_TRUE(ReadBytes(next) == nextBefore);
    EXPECT_TRUE(Working().SharesStorageWith(working));
  }
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files),
            (QStringList{"first.jpg", "next.jpg", "result.jpg"}));

  const DialogSeen agreed = Answer(form->Button1, EnterOnPreset(Reply::kYes));
  EXPECT_EQ(agreed.asked.size(), 1);
  EXPECT_EQ(form->windowTitle(), result);
  EXPECT_TRUE(ReadBytes(result) == EncodeJpeg(working, 100));
  EXPECT_TRUE(ReadBytes(next) == nextBefore);
  EXPECT_TRUE(Messages().empty());
}

// The question is about the name; what the save then does with a link, a FIFO or a folder
// that is gone is what it does without the question.
TEST_F(RealDialogTest, AfterTheQuestionTheSaveFollowsItsUsualRules) {
  const QString target = Fixture(QStringLiteral("target.jpg"), 20, 10);
  const QString link = Path(QStringLiteral("link.jpg"));
  ASSERT_TRUE(QFile::link(target, link));
  const QString dangling = Path(QStringLiteral("dangling.jpg"));
  const QString missingTarget = Path(QStringLiteral("made through the link.jpg"));
  ASSERT_TRUE(QFile::link(missingTarget, dangling));
  const QString fifo = Path(QStringLiteral("pipe.jpg"));
  ASSERT_EQ(::mkfifo(Local(fifo).c_str(), 0600), 0);
  QDir(dir.path()).mkdir(QStringLiteral("going"));
  const QString going = Fixture(QStringLiteral("going/old.jpg"), 20, 10);
  const Bytes stream = EncodeJpeg(Working(), 100);

  // A FIFO nobody reads takes no more than its buffer; the rest of the stream must fail.
  const int probe = ::open(Local(fifo).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(probe, 0);
  const int capacity = ::fcntl(probe, F_GETPIPE_SZ);
  ::close(probe);
  ASSERT_GT(stream.size(), static_cast<std::size_t>(capacity));

  const auto cannot = [](const char* what, const QString& path, int code) {
    return QStringLiteral("ファイル \"%1\" %2。%3.")
        .arg(path, QString::fromUtf8(what), OsText(code));
  };
  const struct {
    const char* what;
    QString path;
    bool asked;
    std::function<void()> whileAsked;
    QString message;  // empty: saved
    std::function<void()> check;
  } cases[] = {
      {"a link to a file: the file is replaced, the link stays",
       link,
       true,
       {},
       {},
       [&] {
         EXPECT_TRUE(QFileInfo(link).isSymLink());
         EXPECT_TRUE(ReadBytes(target) == stream);
       }},
      {"a link to nothing: nothing to replace, the file is made",
       dangling,
       false,
       {},
       {},
       [&] { EXPECT_TRUE(ReadBytes(missingTarget) == stream); }},
      {"a FIFO nobody reads",
       fifo,
       true,
       {},
       cannot("に書き込めません", fifo, EAGAIN),
       [&] {
         struct stat st {};
         EXPECT_TRUE(::stat(Local(fifo).c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
       }},
      {"a folder removed while the question is up", going, true,
       [&] { ASSERT_TRUE(QDir(Path(QStringLiteral("going"))).removeRecursively()); },
       cannot("を作成できません", going, ENOENT),
       [&] { EXPECT_FALSE(QFileInfo::exists(Path(QStringLiteral("going")))); }},
  };
  std::size_t failures = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const DialogSeen seen = Answer(form->Button1, Typed(c.path, Reply::kYes, c.whileAsked));
    EXPECT_EQ(seen.asked.size(), c.asked ? 1 : 0);
    EXPECT_FALSE(seen.openAfterAnswer);
    EXPECT_EQ(form->windowTitle(), c.path);
    const std::vector<QString> texts = Messages();
    if (!c.message.isEmpty()) ++failures;
    ASSERT_EQ(texts.size(), failures);
    if (!c.message.isEmpty()) {
      EXPECT_EQ(texts.back(), c.message);
    }
    c.check();
  }
}

// --- The same file through the window and through venule-batch ------------------------------

TEST_F(LoadSaveWindowTest, LoadDetectSaveWritesTheBytesVenuleBatchWrites) {
  ScriptDialogs();
  // The three bitmap formats a load gives: 24-bit colour, 8-bit greys, 32-bit from CMYK.
  QDir(dir.path()).mkdir(QStringLiteral("in"));
  test::WriteFile(Local(Path(QStringLiteral("in/forearm.jpg"))), EncodeJpeg(Picture(203, 117), 90));
  test::WriteFile(Local(Path(QStringLiteral("in/grey.jpg"))), LibjpegEncode(45, 38, JCS_GRAYSCALE));
  test::WriteFile(Local(Path(QStringLiteral("in/cmyk.jpg"))), LibjpegEncode(35, 17, JCS_CMYK));
  const struct {
    const char* name;
    TPixelFormat format;
  } files[] = {{"forearm.jpg", TPixelFormat::pf24bit},
               {"grey.jpg", TPixelFormat::pf8bit},
               {"cmyk.jpg", TPixelFormat::pf32bit}};

  const struct {
    const char* name;
    DetectionTexts texts;
    bool coloring;
    QStringList args;
  } cases[] = {
      {"defaults", {}, false, {}},
      {"coloured",
       {"0", "$FF", " 40", "1700", "-6", "45"},
       true,
       {"--coloring", "--r", "0", "--g", "$FF", "--b", " 40", "--amplification", "1700",
        "--lower-cutoff", "-6", "--cutoff", "45"}},
  };
  for (const auto& c : cases) {
    const QString outdir = Path(QStringLiteral("batch-%1").arg(c.name));
    QProcess batch;
    batch.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    batch.start(QStringLiteral(VENULE_BINARY_DIR "/tools/venule-batch"),
                QStringList(c.args)
                    << Path(QStringLiteral("in")) << QStringLiteral("-o") << outdir);
    ASSERT_TRUE(batch.waitForFinished(60000));
    ASSERT_EQ(batch.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(batch.exitCode(), 0);

    form->Edit1->setText(QString::fromStdString(c.texts.rc));
    form->Edit2->setText(QString::fromStdString(c.texts.gc));
    form->Edit3->setText(QString::fromStdString(c.texts.bc));
    form->Edit4->setText(QString::fromStdString(c.texts.a));
    form->Edit5->setText(QString::fromStdString(c.texts.c));
    form->Edit6->setText(QString::fromStdString(c.texts.cutoff));
    for (const auto& f : files) {
      SCOPED_TRACE(std::string(c.name) + " " + f.name);
      const QString in = Path(QStringLiteral("in/%1").arg(f.name));
      Load(in);
      ASSERT_EQ(Working().PixelFormat(), f.format);
      // The first click on the colouring switch runs the detection itself.
      if (c.coloring && !form->RadioButton1->isChecked())
        QTest::mouseClick(form->RadioButton1, Qt::LeftButton);
      else
        Click(form->Button3);
      ASSERT_EQ(form->RadioButton1->isChecked(), c.coloring);
      const QString out = Path(QStringLiteral("window-%1-%2").arg(c.name, f.name));
      Save(out);

      const Bytes fromWindow = ReadBytes(out);
      const Bytes fromBatch = ReadBytes(outdir + QStringLiteral("/") + f.name);
      ASSERT_FALSE(fromWindow.empty());
      EXPECT_TRUE(fromWindow == fromBatch)
          << fromWindow.size() << " bytes against " << fromBatch.size();
      // Detection ran: the file is not just the loaded picture encoded again.
      EXPECT_FALSE(fromWindow == EncodeJpeg(Decode(in), 100));
    }
  }
  EXPECT_TRUE(Messages().empty());
}

}  // namespace
}  // namespace venule
