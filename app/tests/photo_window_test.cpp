// Phone photos in the window: a HEIC and a JPEG stored turned, loaded through the load
// command's dialog and dropped on the window, are shown upright on screen (the view grabbed
// as drawn) and kept upright as the original; a damaged HEIC leaves everything as it was.
#include <gtest/gtest.h>
#include <QDropEvent>
#include <QImage>
#include <QMimeData>
#include <QTest>
#include <QUrl>
#include <memory>
#include <string>

#include "heif_fixtures.h"
#include "jpeg_fixtures.h"
#include "shown_form.h"
#include "tform1.h"
#include "venule/jpeg_image.h"
#include "window_support.h"

namespace venule {
namespace {

// Fixture for the photo tests: every test gets a temporary folder for its files and a recorder of
// the error boxes the form shows; the tests build a fresh form for each load so the dialog path
// and the drop path start from the same state.
class PhotoWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { test::App(); }

  static std::unique_ptr<TForm1> NewForm() { return test::ShownForm(); }

  static void LoadThroughDialog(TForm1& form, const std::string& file) {
    // The scripted dialog answers with this file, so clicking Button2 runs the load command
    // without waiting for a user.
    form.OpenDialog1 = std::make_unique<test::ScriptedDialog>(QString::fromStdString(file));
    QTest::mouseClick(form.Button2, Qt::LeftButton);
  }

  static void Drop(TForm1& form, const std::string& file) {
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(file))});
    const QPoint at = form.Image1->rect().center();
    // The enter event must be accepted before a drop is sent; if it is refused, the assertion
    // returns from this helper and the drop is never delivered.
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form.Image1, &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form.Image1, &drop);
    // Runs queued events so any work the drop posted is finished before the checks.
    QApplication::processEvents();
  }

  // The view as drawn equals the picture, pixel for pixel, and both images hold it.
  static void ExpectShown(TForm1& form, const TBitmap& expected) {
    // Sizes are checked first because the loop below reads the grabbed image at the expected
    // picture's coordinates.
    ASSERT_EQ(form.Image1->size(), QSize(expected.Width(), expected.Height()));
    const QImage shown = form.Image1->grab().toImage();
    int differing = 0;
    for (int y = 0; y < expected.Height(); ++y) {
      for (int x = 0; x < expected.Width(); ++x) {
        const TColor c = expected.GetPixel(x, y);
        // Mismatches are counted rather than stopped at, so a failure reports how many pixels
        // differ.
        differing += QColor(shown.pixel(x, y)) != QColor(RedOf(c), GreenOf(c), BlueOf(c));
      }
    }
    EXPECT_EQ(differing, 0);
    // The original must hold the upright picture too, not only the image on screen.
    EXPECT_TRUE(SamePixels(form.Work().original.Bitmap(), expected));
  }

  test::TempDir dir;
  test::ErrorRecorder errors;
};

TEST_F(PhotoWindowTest, HeicIsShownUprightThroughTheDialogAndByDrop) {
  const std::string plain = test::HeifEnc(test::AsymmetricPicture(), dir, "IMG_0001.HEIC");
  test::HeifRecipe turned;
  turned.pictures = {test::AsymmetricPicture()};
  turned.orientation = 6;
  const std::string upright = dir.Write("IMG_0002.heic", test::EncodeHeif(turned));
  for (const std::string& file : {plain, upright}) {
    SCOPED_TRACE(file);
    // The expectation is test::HeifConvert's output for the same file, so the plain and the turned
    // HEIC are each judged against that result.
    const TBitmap expected = test::HeifConvert(file, dir);
    // A new form for each path, so the drop does not start from the picture the dialog loaded.
    auto loaded = NewForm();
    LoadThroughDialog(*loaded, file);
    EXPECT_EQ(loaded->windowTitle(), QString::fromStdString(file));
    ExpectShown(*loaded, expected);
    auto dropped = NewForm();
    Drop(*dropped, file);
    EXPECT_EQ(dropped->windowTitle(), QString::fromStdString(file));
    ExpectShown(*dropped, expected);
  }
  EXPECT_TRUE(errors.Shown().empty());
}

TEST_F(PhotoWindowTest, JpegStoredTurnedIsShownUpright) {
  test::EncodeRecipe recipe;
  recipe.width = 48;
  recipe.height = 32;
  const test::Bytes stored = test::Encode(recipe);
  const std::string file = dir.Write("phone.jpg", test::WithApp1(stored, test::ExifOrientation(6)));
  // Turned right: stored pixel (x, y) shows at (31 - y, x).
  const TBitmap asStored = LoadJpegFile(dir.Write("stored.jpg", stored));
  // Orientation 6 swaps the sides, so the 48 by 32 stored picture shows as 32 by 48; for example,
  // stored (0, 0) lands at (31, 0) and stored (47, 31) at (0, 47).
  TBitmap expected(32, 48, TPixelFormat::pf24bit);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 48; ++x) expected.SetPixel(31 - y, x, asStored.GetPixel(x, y));
  }
  auto loaded = NewForm();
  LoadThroughDialog(*loaded, file);
  ExpectShown(*loaded, expected);
  auto dropped = NewForm();
  Drop(*dropped, file);
  ExpectShown(*dropped, expected);
  EXPECT_TRUE(errors.Shown().empty());
}

TEST_F(PhotoWindowTest, DamagedHeicShowsTheErrorAndKeepsThePicture) {
  test::Bytes heif = test::ReadFile(test::HeifEnc(test::AsymmetricPicture(), dir, "whole.heic"));
  // Keeping only the first half of the file cuts the encoded data short.
  heif.resize(heif.size() / 2);
  const std::string file = dir.Write("cut.heic", heif);
  auto form = NewForm();
  // Copy of the working bitmap taken before the load, for the storage check at the end.
  const TBitmap before = form->Work().working.Bitmap();
  LoadThroughDialog(*form, file);
  EXPECT_EQ(form->windowTitle(), QString::fromStdString(file));
  // Exactly one error box, and its text must begin with the HEIF error prefix.
  ASSERT_EQ(errors.Shown().size(), 1u);
  EXPECT_TRUE(errors.Shown().front().text.startsWith(QStringLiteral("HEIF エラー #")))
      << errors.Shown().front().text.toStdString();
  // Still sharing storage with the copy taken before the load shows the failed load did not
  // replace the working bitmap.
  EXPECT_TRUE(form->Work().working.Bitmap().SharesStorageWith(before));
}

}  // namespace
}  // namespace venule
