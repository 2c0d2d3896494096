// Files dropped on the window: real drag-enter and drop events carrying file URLs. An
// accepted drop must end exactly as the load command does when its dialog returns the
// same path; a refused one changes nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>
#include <QUrl>
#include <memory>
#include <string>
#include <vector>

#include "shown_form.h"
#include "test_support.h"
#include "tform1.h"
#include "window_support.h"

namespace venule {
namespace {

std::unique_ptr<QMimeData> Carrying(const QList<QUrl>& urls, const QString& text = {}) {
  auto data = std::make_unique<QMimeData>();
  if (!urls.isEmpty()) data->setUrls(urls);
  if (!text.isEmpty()) data->setText(text);
  return data;
}

test::Bytes Jpeg(int width, int height) {
  test::EncodeRecipe recipe;
  recipe.width = width;
  recipe.height = height;
  return test::Encode(recipe);
}

class DropTest : public ::testing::Test {
 protected:
  void SetUp() override { test::App(); }

  static std::unique_ptr<TForm1> NewForm() { return test::ShownForm(); }
  // Drags the data onto a control of the window and drops it there; true when the window
  // took the drag. A taken drop loads once the events have been processed.
  static bool DragAndDrop(QWidget* target, const QMimeData& data) {
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    QApplication::processEvents();
    return drop.isAccepted();
  }

  test::TempDir dir;
  test::ErrorRecorder errors;
};

TEST_F(DropTest, RefusedDragsShowNoDropAndChangeNothing) {
  auto form = NewForm();
  const std::string file = dir.Write("arm.jpg", test::Encode({}));
  const QUrl local = QUrl::fromLocalFile(QString::fromStdString(file));
  struct RefusedCase {
    const char* what;
    std::unique_ptr<QMimeData> data;
  };
  RefusedCase cases[] = {
      {"two files", Carrying({local, local})},
      {"a folder", Carrying({QUrl::fromLocalFile(QString::fromStdString(dir.path()))})},
      {"a web address", Carrying({QUrl(QStringLiteral("https://example.org/arm.jpg"))})},
      {"text only", Carrying({}, QString::fromStdString(file))},
      {"nothing", Carrying({})},
  };
  const QString caption = form->windowTitle();
  for (RefusedCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Over a text field the window answers only drags that carry addresses.
    std::vector<QWidget*> targets = {form->Image1, form.get()};
    if (c.data->hasUrls()) targets.push_back(form->Edit1);
    for (QWidget* target : targets) {
      const TBitmap before = form->Work().working.Bitmap();
      EXPECT_FALSE(DragAndDrop(target, *c.data));
      EXPECT_EQ(form->windowTitle(), caption);
      EXPECT_TRUE(form->Work().working.Bitmap().SharesStorageWith(before));
    }
  }
  // Text dragged into a field is still the field's.
  EXPECT_TRUE(DragAndDrop(form->Edit1, *Carrying({}, QStringLiteral("7"))));
  EXPECT_TRUE(errors.Shown().empty());
}

// Files given to both ways in: the drop and the load command's dialog.
TEST_F(DropTest, ADroppedFileEndsExactlyAsTheLoadCommandWithThatPath) {
  const std::string good = dir.Write("arm.jpg", Jpeg(40, 30));
  const std::string escaped = dir.Write("a b%20c#?.jpg", Jpeg(9, 7));
  const std::string empty = dir.Write("empty.jpg", {});
  const std::string notJpeg = dir.Write("notes.jpg", {'h', 'i'});
  const std::string fifo = (dir / "pipe.jpg").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string gone = (dir / "gone.jpg").string();
  const std::string latin1 = (dir / "caf\xe9.jpg").string();
  test::WriteFile(latin1, Jpeg(5, 5));

  for (const std::string& file : {good, escaped, empty, notJpeg, fifo, gone, latin1}) {
    SCOPED_TRACE(file);
    const QString path = QFile::decodeName(QByteArray::fromStdString(file));
    auto dropped = NewForm();
    errors.Clear();
    // Dropped on the picture and on a text field: the field takes no text from it.
    QWidget* target = file == good ? static_cast<QWidget*>(dropped->Edit1) : dropped->Image1;
    ASSERT_TRUE(DragAndDrop(target, *Carrying({QUrl::fromLocalFile(path)})));
    const std::vector<test::ShownError> dropErrors = errors.Shown();
    EXPECT_EQ(dropped->Edit1->text(), QStringLiteral("255"));

    auto loaded = NewForm();
    loaded->OpenDialog1 = std::make_unique<test::ScriptedDialog>(path);
    errors.Clear();
    QTest::mouseClick(loaded->Button2, Qt::LeftButton);

    EXPECT_EQ(dropped->windowTitle(), loaded->windowTitle());
    ASSERT_EQ(dropErrors.size(), errors.Shown().size());
    for (std::size_t i = 0; i < dropErrors.size(); ++i)
      EXPECT_EQ(dropErrors[i].text, errors.Shown()[i].text);
    EXPECT_TRUE(SamePixels(dropped->Work().working.Bitmap(), loaded->Work().working.Bitmap()));
    EXPECT_TRUE(SamePixels(dropped->Work().original.Bitmap(), loaded->Work().original.Bitmap()));
    EXPECT_EQ(dropped->Image1->geometry(), loaded->Image1->geometry());
  }
}

}  // namespace
}  // namespace venule
