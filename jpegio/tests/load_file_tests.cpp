// Reading the file: open failures and their texts, short reads, size limits, memory for the
// file buffer, and what the object keeps when a load fails.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "allocation_limit.h"
#include "assertions.h"
#include "load_fixtures.h"
#include "venule/errors.h"
#include "venule/jpeg_image.h"

namespace venule {
namespace {

using test::Bytes;

Bytes Good() {
  test::EncodeRecipe s;
  s.width = 16;
  s.height = 8;
  return test::Encode(s);
}

// If the load throws anything other than EFOpenError, it propagates. If the load succeeds, the
// sentinel text makes the caller's EXPECT_EQ fail visibly.
std::string OpenErrorText(const std::string& path) {
  try {
    TJPEGImage image;
    image.LoadFromFile(path);
  } catch (const EFOpenError& e) {
    return e.Message();
  }
  return "(no EFOpenError)";
}

TEST(OpenFailures, NameTheAbsolutePathAndTheSystemsTextWithoutFullStop) {
  test::TempDir dir;
  const std::string abs = dir.path().string();
  const std::string cwd = std::filesystem::current_path().string();
  struct Row {
    std::string path;
    std::string shown;
    std::string why;
  };
  // Relative paths and ".." parts are expected back absolute and lexically normalised:
  // "abs/sub/../missing.jpg" is reported as "abs/missing.jpg".
  const Row rows[] = {
      {abs + "/missing.jpg", abs + "/missing.jpg", "No such file or directory"},
      {abs + "/sub/../missing.jpg", abs + "/missing.jpg", "No such file or directory"},
      {"venule-no-such-dir/missing.jpg", cwd + "/venule-no-such-dir/missing.jpg",
       "No such file or directory"},
      {abs, abs, "Is a directory"},
  };
  for (const Row& r : rows) {
    // The system's text comes after the path, followed by a single space and no full stop.
    EXPECT_EQ(OpenErrorText(r.path), "ファイル " + r.shown + " は開けません。 " + r.why + " ")
        << r.path;
  }
}

// Runs body in a child process and returns its exit code (or 100 + signal).
int InChild(const std::function<int()>& body) {
  // The child exits through _exit, so neither atexit handlers nor the test framework's teardown
  // run twice. 98 means the body threw; a killed child reports 100 plus its signal number.
  const pid_t pid = fork();
  if (pid == 0) {
    int code = 99;
    try {
      code = body();
    } catch (...) {
      code = 98;
    }
    _exit(code);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

TEST(OpenFailures, FileWithoutReadPermission) {
  test::TempDir dir;
  const std::string path = dir.Write("locked.jpg", Good());
  // Mode 0 takes every permission bit from the file. The folder is opened up to 0755, so the
  // unprivileged user can reach the file and the failure comes from the file alone.
  ASSERT_EQ(chmod(path.c_str(), 0), 0);
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::string expected = "ファイル " + path + " は開けません。 Permission denied ";
  if (geteuid() != 0) {
    EXPECT_EQ(OpenErrorText(path), expected);
    return;
  }
  // Root reads any file; the check runs in a child that has given up root for "nobody".
  const int rc = InChild([&] {
    // setgid must come before setuid, because once root is given up the group can no longer be
    // changed. 77 asks the parent to skip.
    if (setgid(65534) != 0 || setuid(65534) != 0) return 77;
    return OpenErrorText(path) == expected ? 0 : 1;
  });
  if (rc == 77) GTEST_SKIP() << "running as root and cannot switch to an unprivileged user";
  EXPECT_EQ(rc, 0);
}

TEST(OpenFailures, LeaveThePreviousContentAsItWas) {
  test::TempDir dir;
  const Bytes good = Good();
  TJPEGImage image;
  image.LoadFromFile(dir.Write("good.jpg", good));
  const TBitmap& bmp = image.GetBitmap();
  EXPECT_THROW(image.LoadFromFile((dir.path() / "missing.jpg").string()), EFOpenError);
  ASSERT_TRUE(image.HasBitmap());
  // The same bitmap object survives a failed open, not just equal pixels.
  EXPECT_EQ(&image.GetBitmap(), &bmp);
  EXPECT_EQ(image.Data().Data, good);
}

TEST(FileReading, ReadsTheWholeFileAndChecksOnlyWhenThereAreBytes) {
  test::TempDir dir;
  const Bytes good = Good();
  TJPEGImage image;
  image.LoadFromFile(dir.Write("good.jpg", good));
  EXPECT_EQ(image.Data().Data, good);
  EXPECT_EQ(image.Data().StoredWidth, 16);
  // An empty file loads without error and leaves Data empty; the refusal for an empty stream comes
  // only when the bitmap is asked for.
  image.LoadFromFile(dir.Write("empty.jpg", {}));
  EXPECT_TRUE(image.Data().Data.empty());
}

TEST(FileReading, FifoDoesNotBlockAndReadsAsEmpty) {
  test::TempDir dir;
  const std::string path = (dir.path() / "fifo").string();
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  TJPEGImage image;
  // A FIFO with no writer must not hang the load. It reads as empty, and decoding it then fails
  // with code 42.
  image.LoadFromFile(path);
  EXPECT_TRUE(image.Data().Data.empty());
  try {
    image.GetBitmap();
    ADD_FAILURE() << "no error";
  } catch (const EJPEG& e) {
    EXPECT_EQ(e.Code(), 42);
  }
}

// A stream that claims a size, may sit at an offset, and delivers up to `deliver` bytes.
class FakeStream : public TStream {
 public:
  FakeStream(std::int64_t size, std::int64_t position, Bytes content)
      : size_(size), position_(position), content_(std::move(content)) {}
  std::int64_t Size() override { return size_; }
  std::int64_t Position() override { return position_; }
  // Every call copies from the start of content_, whatever the position, and returns fewer bytes
  // than asked when content_ is shorter. That is how a short read is simulated.
  std::size_t Read(std::uint8_t* buffer, std::size_t count) override {
    // Lets tests prove that a refusal came before any read.
    ++reads;
    const std::size_t n = std::min(count, content_.size());
    std::memcpy(buffer, content_.data(), n);
    return n;
  }
  int reads = 0;

 private:
  std::int64_t size_;
  std::int64_t position_;
  Bytes content_;
};

TEST(StreamReading, ReadsFromTheCurrentPositionToTheEnd) {
  const Bytes good = Good();
  // The claimed size is good.size() + 100 with position 100, so the loader asks for exactly
  // good.size() bytes.
  FakeStream stream(static_cast<std::int64_t>(good.size()) + 100, 100, good);
  TJPEGImage image;
  image.LoadFromStream(stream);
  EXPECT_EQ(image.Data().Data, good);
}

TEST(StreamReading, ShortReadFailsAndKeepsThePreviousContent) {
  const Bytes good = Good();
  TJPEGImage image;
  image.LoadFromMemory(good);
  // The stream claims the full size but delivers only 50 bytes, so the read comes up short.
  FakeStream stream(static_cast<std::int64_t>(good.size()), 0,
                    Bytes(good.begin(), good.begin() + 50));
  EXPECT_THROW_MSG(image.LoadFromStream(stream), EReadError, "ストリームからの読み取りエラー");
  EXPECT_EQ(image.Data().Data, good);
}

TEST(StreamReading, TwoGibibytesOrMoreAreRefusedBeforeReading) {
  // 2^32 + 10 would come out as 10 bytes if the count were cut to 32 bits.
  for (std::int64_t size : {std::int64_t{1} << 31, (std::int64_t{1} << 32) + 10}) {
    FakeStream stream(size, 0, Good());
    TJPEGImage image;
    EXPECT_THROW_MSG(image.LoadFromStream(stream), EReadError, messages::kStreamTooLarge) << size;
    // Zero reads shows that the size alone decided the refusal.
    EXPECT_EQ(stream.reads, 0);
    EXPECT_TRUE(image.Data().Data.empty());
  }
}

// A file of the size whose blocks are not stored; empty when the file system refuses.
std::string SparseFile(const test::TempDir& dir, const std::string& name, std::uintmax_t size) {
  const std::string path = dir.Write(name, {});
  std::error_code ec;
  std::filesystem::resize_file(path, size, ec);
  // An empty path tells the caller to skip.
  return ec ? std::string() : path;
}

TEST(FileReading, SparseFileOfTwoGibibytesIsRefusedBeforeReading) {
  test::TempDir dir;
  const std::string path = SparseFile(dir, "huge.jpg", std::uintmax_t{1} << 31);
  if (path.empty()) GTEST_SKIP() << "cannot make a 2 GiB sparse file here";
  TJPEGImage image;
  EXPECT_THROW_MSG(image.LoadFromFile(path), EReadError, messages::kStreamTooLarge);
}

struct BufferLimitCase {
  std::int64_t belowSize;  // how far the limit lies below the stream's size
  bool refused;
};

TEST(StreamReading, TheBufferCountsAgainstTheAllocationLimit) {
  const Bytes good = Good();
  const auto size = static_cast<std::int64_t>(good.size());
  // The limit is size - belowSize. One byte below the stream size is refused; exactly the size, or
  // one byte above, is allowed.
  const BufferLimitCase cases[] = {{1, true}, {0, false}, {-1, false}};
  for (const BufferLimitCase& c : cases) {
    test::AllocationLimitGuard limit(static_cast<std::size_t>(size - c.belowSize));
    FakeStream stream(size, 0, good);
    TJPEGImage image;
    const Bytes previous = Good();
    image.LoadFromMemory(previous);
    if (c.refused) {
      EXPECT_THROW_MSG(image.LoadFromStream(stream), EOutOfMemory, "メモリが足りません");
      EXPECT_EQ(stream.reads, 0) << "read before it was refused";
      EXPECT_EQ(image.Data().Data, previous);
    } else {
      image.LoadFromStream(stream);
      EXPECT_EQ(image.Data().Data, good);
    }
  }
}

TEST(FileReading, ASparseGibibyteFileAboveTheLimitIsRefusedBeforeItsBufferIsMade) {
  test::TempDir dir;
  const std::string path = SparseFile(dir, "big.jpg", std::uintmax_t{1} << 30);
  if (path.empty()) GTEST_SKIP() << "cannot make a 1 GiB sparse file here";
  // A 64 MiB limit against a 1 GiB file: the refusal must come from the limit, before any buffer
  // exists.
  test::AllocationLimitGuard limit(std::size_t{64} << 20);
  TJPEGImage image;
  EXPECT_THROW_MSG(image.LoadFromFile(path), EOutOfMemory, "メモリが足りません");
}

TEST(FileReading, BufferThatCannotBeHadGivesEOutOfMemoryAndKeepsThePreviousContent) {
  if (test::kNoAddressSpaceCap) GTEST_SKIP() << test::kNoAddressSpaceCapReason;
  test::TempDir dir;
  const std::string path = SparseFile(dir, "big.jpg", std::uintmax_t{1} << 30);
  if (path.empty()) GTEST_SKIP() << "cannot make a 1 GiB sparse file here";
  const Bytes good = Good();
  // The child may not have more than 512 MiB of address space, so the 1 GiB buffer fails.
  const int rc = InChild([&] {
    TJPEGImage image;
    image.LoadFromMemory(good);
    // The cap applies only in the child, 512 MiB against a 1 GiB buffer. It is set after the first
    // load, so the previous content is already in place.
    const rlim_t cap = rlim_t{512} << 20;
    const rlimit limit{cap, cap};
    if (setrlimit(RLIMIT_AS, &limit) != 0) return 77;
    try {
      image.LoadFromFile(path);
    } catch (const EOutOfMemory& e) {
      if (std::string(e.what()) != "メモリが足りません") return 2;
      return image.Data().Data == good ? 0 : 3;
    }
    // 1 means the load did not fail; 2 is a wrong message, 3 is changed content.
    return 1;
  });
  if (rc == 77) GTEST_SKIP() << "cannot limit the address space";
  EXPECT_EQ(rc, 0);
}

}  // namespace
}  // namespace venule
