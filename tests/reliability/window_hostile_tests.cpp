// Hostile files through the real window, offscreen: each failed load shows exactly one
// message, puts the path in the caption and leaves both views on the picture they had; a
// save to a full device is reported, never passed for success.
#include <gtest/gtest.h>
#include <QApplication>
#include <QPushButton>
#include <QString>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "allocation_limit.h"
#include "application.h"
#include "file_dialogs.h"
#include "jpeg_fixtures.h"
#include "test_support.h"
#include "tform1.h"
#include "venule/bitmap.h"
#include "venule/errors.h"
#include "window_support.h"

namespace venule::test {
namespace {

Bytes Prefix(const Bytes& b, std::size_t n) {
  return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
}

class WindowHostile : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    ASSERT_TRUE(dir_.isValid());
    form_ = std::make_unique<TForm1>();
    auto open = std::make_unique<ScriptedDialog>();
    auto save = std::make_unique<ScriptedDialog>();
    open_ = open.get();
    save_ = save.get();
    form_->OpenDialog1 = std::move(open);
    form_->SaveDialog1 = std::move(save);
    form_->show();
    // A loaded picture to start from: both views share it and the view has its size.
    Load(Write("start.jpg", MakeJpeg(JpegKind::kBaseline, 50, 40)));
    ASSERT_TRUE(errors_.Shown().empty());
    ASSERT_EQ(form_->Image1->width(), 50);
  }
  void TearDown() override { form_.reset(); }

  QString Write(const std::string& name, const Bytes& bytes) {
    const QString path = dir_.filePath(QString::fromStdString(name));
    WriteFile(path.toStdString(), bytes);
    return path;
  }

  void Load(const QString& path) {
    open_->always = path;
    form_->Button2->click();
  }

  // After a failed load: one more message, the path in the caption, both views untouched.
  void ExpectRefused(const QString& path, const TBitmap& before, const QString& message) {
    ASSERT_EQ(errors_.Shown().size(), 1u) << "messages shown";
    EXPECT_EQ(errors_.Shown().back().text, message);
    EXPECT_EQ(form_->windowTitle(), path);
    EXPECT_TRUE(form_->Work().working.Bitmap().SharesStorageWith(before));
    EXPECT_TRUE(form_->Work().original.Bitmap().SharesStorageWith(before));
    EXPECT_EQ(form_->Image1->width(), before.Width());
    EXPECT_EQ(form_->Image1->height(), before.Height());
  }

  QTemporaryDir dir_;
  ErrorRecorder errors_;
  std::unique_ptr<TForm1> form_;
  ScriptedDialog* open_ = nullptr;
  ScriptedDialog* save_ = nullptr;
};

struct HostileFile {
  const char* name;
  Bytes (*make)();
  const char* message;  // as the error display shows it
};

void PrintTo(const HostileFile& f, std::ostream* os) { *os << f.name; }

class WindowHostileFiles : public WindowHostile,
                           public ::testing::WithParamInterface<HostileFile> {};

TEST_P(WindowHostileFiles, AreRefusedWithOneMessageAndNothingInstalled) {
  const HostileFile& f = GetParam();
  // A small limit keeps the bombs fast; the limit itself is what they must run into.
  const TBitmap before = form_->Work().working.Bitmap();
  const QString path = Write(f.name, f.make());
  {
    AllocationLimitGuard limit(std::size_t{64} << 20);
    Load(path);
  }
  ExpectRefused(path, before, QString::fromUtf8(f.message));
}

INSTANTIATE_TEST_SUITE_P(
    Files, WindowHostileFiles,
    ::testing::Values(
        HostileFile{"empty", [] { return Bytes{}; }, "JPEG エラー #42."},
        HostileFile{"png_renamed",
                    [] { return Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13}; },
                    "JPEG エラー #53."},
        HostileFile{"tables_only",
                    [] {
                      const Bytes b = MakeJpeg(JpegKind::kBaseline, 40, 30);
                      return Prefix(b, FindFrameHeader(b));
                    },
                    "JPEG エラー #51."},
        HostileFile{"declares_65500_square", [] { return Bomb(JpegKind::kBaseline, 65500, 65500); },
                    "メモリが足りません."},
        HostileFile{"progressive_coefficients",
                    [] { return Bomb(JpegKind::kProgressive444, 4000, 4000); },
                    "メモリが足りません."}),
    [](const ::testing::TestParamInfo<HostileFile>& p) { return std::string(p.param.name); });

// Every prefix of a progressive file through the window: a prefix either installs a picture
// of the declared size without a word, or is refused as above.
TEST_F(WindowHostile, EveryPrefixOfAProgressiveFileInstallsOrIsRefused) {
  const Bytes whole = MakeJpeg(JpegKind::kProgressive, 40, 33);
  int installed = 0;
  for (std::size_t n = 0; n <= whole.size(); ++n) {
    SCOPED_TRACE(n);
    const TBitmap before = form_->Work().working.Bitmap();
    errors_.Clear();
    const QString path = Write("prefix.jpg", Prefix(whole, n));
    Load(path);
    if (errors_.Shown().empty()) {
      ++installed;
      EXPECT_EQ(form_->Work().working.Bitmap().Width(), 40);
      EXPECT_EQ(form_->Work().working.Bitmap().Height(), 33);
      EXPECT_TRUE(
          form_->Work().original.Bitmap().SharesStorageWith(form_->Work().working.Bitmap()));
    } else {
      ASSERT_EQ(errors_.Shown().size(), 1u);
      EXPECT_TRUE(form_->Work().working.Bitmap().SharesStorageWith(before));
    }
    if (HasFailure()) return;
  }
  EXPECT_GT(installed, 0);
}

TEST_F(WindowHostile, SavingToAFullDeviceIsReportedAsAFailure) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "/dev/full is not available";
  const TBitmap before = form_->Work().working.Bitmap();
  save_->always = QStringLiteral("/dev/full");
  form_->Button1->click();
  ASSERT_EQ(errors_.Shown().size(), 1u);
  const QString& text = errors_.Shown().back().text;
  EXPECT_TRUE(text.contains(QStringLiteral("/dev/full"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QString::fromLocal8Bit(std::strerror(ENOSPC)))) << text.toStdString();
  EXPECT_EQ(form_->windowTitle(), QStringLiteral("/dev/full"));
  EXPECT_TRUE(form_->Work().working.Bitmap().SharesStorageWith(before));
}

}  // namespace
}  // namespace venule::test
