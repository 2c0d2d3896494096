// Writing the stream to a file, and the failures on the way: the file is touched only once
// the stream is complete, and every failure says so.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <system_error>

#include "allocation_limit.h"
#include "assertions.h"
#include "save_support.h"
#include "venule/errors.h"
#include "venule/jpeg_image.h"

namespace venule {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

std::string OsText(int code) { return std::generic_category().message(code); }

std::string CreateMessage(const std::string& absPath, int code) {
  return "ファイル \"" + absPath + "\" を作成できません。" + OsText(code);
}

std::string WriteMessage(const std::string& absPath, int code) {
  return "ファイル \"" + absPath + "\" に書き込めません。" + OsText(code);
}

// The names in a folder, sorted: a save must leave no stray file (a half-written copy)
// behind.
std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const fs::directory_entry& e : fs::directory_iterator(folder)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

using NameList = std::vector<std::string>;

Bytes Compressed(TJPEGImage& jpeg, const TBitmap& bmp) {
  jpeg.Assign(bmp);
  jpeg.CompressionQuality = 100;
  jpeg.DIBNeeded();
  jpeg.Compress();
  return jpeg.Data().Data;
}

TEST(SaveFile, WritesExactlyTheEncodedStream) {
  test::TempDir dir;
  TJPEGImage jpeg;
  const Bytes stream = Compressed(jpeg, test::SampleBitmap());
  jpeg.SaveToFile((dir / "out.jpg").string());
  EXPECT_EQ(test::ReadFile(dir / "out.jpg"), stream);
}

TEST(SaveFile, NameWithoutExtensionIsUsedAsGiven) {
  test::TempDir dir;
  TJPEGImage jpeg;
  Compressed(jpeg, test::RampBitmap(5, 5));
  jpeg.SaveToFile((dir / "picture").string());
  EXPECT_TRUE(fs::is_regular_file(dir / "picture"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(SaveFile, WithoutCompressEncodesFirst) {
  test::TempDir dir;
  const TBitmap bmp = test::RampBitmap(33, 17);
  TJPEGImage reference;
  const Bytes expected = Compressed(reference, bmp);

  TJPEGImage jpeg;
  jpeg.Assign(bmp);
  jpeg.CompressionQuality = 100;
  jpeg.SaveToFile((dir / "out.jpg").string());
  EXPECT_EQ(test::ReadFile(dir / "out.jpg"), expected);
  EXPECT_EQ(jpeg.Data().Data, expected);
}

TEST(SaveFile, OverwritingALongerFileLeavesOnlyTheNewBytes) {
  test::TempDir dir;
  const fs::path path = dir / "old.jpg";
  test::WriteFile(path, Bytes(2'000'000, 0xAB));
  TJPEGImage jpeg;
  const Bytes stream = Compressed(jpeg, test::RampBitmap(16, 16));
  ASSERT_LT(stream.size(), 2'000'000u);
  jpeg.SaveToFile(path.string());
  EXPECT_EQ(test::ReadFile(path), stream);
}

// The old file is replaced whole, never emptied first: whoever has it open still reads the
// old picture, and the new file carries the old one's permission bits.
TEST(SaveFile, OverwriteReplacesTheFileAndKeepsItsPermissionBits) {
  const TBitmap bmp = test::RampBitmap(24, 16);
  for (const mode_t mode : {mode_t{0604}, mode_t{0660}, mode_t{0750}, mode_t{02664}}) {
    SCOPED_TRACE(mode);
    test::TempDir dir;
    const fs::path path = dir / "old.jpg";
    const Bytes old(5000, 0x5A);
    test::WriteFile(path, old);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    std::ifstream reader(path, std::ios::binary);
    ASSERT_TRUE(reader.is_open());

    TJPEGImage jpeg;
    const Bytes stream = Compressed(jpeg, bmp);
    jpeg.SaveToFile(path.string());

    EXPECT_EQ(test::ReadFile(path), stream);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
    EXPECT_EQ(Names(dir.path()), NameList{"old.jpg"});
    const Bytes seen((std::istreambuf_iterator<char>(reader)), std::istreambuf_iterator<char>());
    EXPECT_EQ(seen, old);
  }
}

// A 250-byte name is legal (NAME_MAX is 255) while its temporary name with the suffix is
// not: the save still goes through a temporary file renamed over the old one (a new inode,
// where writing in place would keep the old), and leaves nothing else behind.
TEST(SaveFile, LongestNamesAreReplacedThroughARenameToo) {
  test::TempDir dir;
  const std::string name = std::string(246, 'n') + ".jpg";
  const fs::path path = dir / name;
  test::WriteFile(path, Bytes(5000, 0x5A));
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  std::ifstream reader(path, std::ios::binary);
  ASSERT_TRUE(reader.is_open());
  TJPEGImage jpeg;
  const Bytes stream = Compressed(jpeg, test::RampBitmap(16, 16));
  jpeg.SaveToFile(path.string());
  EXPECT_EQ(test::ReadFile(path), stream);
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(Names(dir.path()), NameList{name});
  const Bytes seen((std::istreambuf_iterator<char>(reader)), std::istreambuf_iterator<char>());
  EXPECT_EQ(seen, Bytes(5000, 0x5A));
}

// Through a symbolic link into another folder: the file it leads to gets the new bytes, the
// link stays a link, and nothing is left in either folder.
TEST(SaveFile, SymbolicLinkStaysAndItsTargetIsReplaced) {
  test::TempDir dir;
  fs::create_directory(dir / "links");
  fs::create_directory(dir / "pictures");
  const fs::path real = dir / "pictures" / "real.jpg";
  const fs::path link = dir / "links" / "link.jpg";
  test::WriteFile(real, Bytes(3000, 0x11));
  ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
  fs::create_symlink("../pictures/real.jpg", link);

  TJPEGImage jpeg;
  const Bytes stream = Compressed(jpeg, test::RampBitmap(9, 7));
  jpeg.SaveToFile(link.string());

  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), fs::path("../pictures/real.jpg"));
  EXPECT_EQ(test::ReadFile(real), stream);
  EXPECT_EQ(fs::status(real).permissions(), fs::perms(0640));
  EXPECT_EQ(Names(dir / "links"), NameList{"link.jpg"});
  EXPECT_EQ(Names(dir / "pictures"), NameList{"real.jpg"});
}

// A file with several names is written where it stands: replacing it under one name would
// leave the other names on the old picture.
TEST(SaveFile, HardLinkedFileIsWrittenInPlaceUnderEveryName) {
  test::TempDir dir;
  const fs::path first = dir / "first.jpg";
  const fs::path second = dir / "second.jpg";
  test::WriteFile(first, Bytes(4000, 0x22));
  fs::create_hard_link(first, second);

  TJPEGImage jpeg;
  const Bytes stream = Compressed(jpeg, test::RampBitmap(6, 6));
  jpeg.SaveToFile(first.string());

  EXPECT_EQ(test::ReadFile(first), stream);
  EXPECT_EQ(test::ReadFile(second), stream);
  EXPECT_EQ(fs::hard_link_count(first), 2u);
  EXPECT_EQ(Names(dir.path()), (NameList{"first.jpg", "second.jpg"}));
}

// Each case: how to make the path, the OS error expected, and whether a file stands there
// before the save whose content must survive.
struct CreateCase {
  std::string name;
  std::string relative;  // path below the temporary folder
  int error;
  bool existingFile;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const CreateCase& c, std::ostream* os) { *os << c.name; }

class SaveCreateFailure : public ::testing::TestWithParam<CreateCase> {};

TEST_P(SaveCreateFailure, ReportsTheAbsolutePathAndWritesNothing) {
  test::TempDir dir;
  fs::create_directory(dir / "folder");
  test::WriteFile(dir / "plain", {0});
  const CreateCase& c = GetParam();
  const fs::path target = dir / c.relative;
  const Bytes old = {1, 2, 3, 4, 5};
  if (c.existingFile) test::WriteFile(target, old);

  TJPEGImage jpeg;
  Compressed(jpeg, test::RampBitmap(8, 8));
  // Given relative to the current folder, reported absolute.
  const fs::path cwd = fs::current_path();
  fs::current_path(dir.path());
  const std::string expected =
      CreateMessage((fs::current_path() / c.relative).lexically_normal().string(), c.error);
  EXPECT_THROW_MSG(jpeg.SaveToFile(c.relative), EFCreateError, expected);
  fs::current_path(cwd);
  if (c.existingFile) {
    EXPECT_EQ(test::ReadFile(target), old);
  } else if (c.error == ENOENT) {
    EXPECT_FALSE(fs::exists(dir / "missing"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, SaveCreateFailure,
    ::testing::Values(CreateCase{"MissingFolder", "missing/out.jpg", ENOENT, false},
                      CreateCase{"Directory", "folder", EISDIR, false},
                      CreateCase{"DotDotIsResolved", "folder/../missing/out.jpg", ENOENT, false},
                      CreateCase{"FileAsFolder", "plain/out.jpg", ENOTDIR, false}),
    [](const ::testing::TestParamInfo<CreateCase>& p) { return p.param.name; });

// A read-only file. Root writes through any permission bits, so the save runs in a child
// that has become an unprivileged user (the file's owner, so only the mode bars it).
int ReadOnlyChild(const fs::path& target, uid_t user) {
  if (::geteuid() != user && ::setuid(user) != 0) return 3;
  TJPEGImage jpeg;
  Compressed(jpeg, test::RampBitmap(8, 8));
  try {
    jpeg.SaveToFile(target.string());
  } catch (const EFCreateError& e) {
    return e.Message() == CreateMessage(target.string(), EACCES) ? 0 : 2;
  }
  return 1;
}

TEST(SaveFileDeathTest, ReadOnlyTargetKeepsItsContent) {
  test::TempDir dir;
  const fs::path target = dir / "locked.jpg";
  const Bytes old = {9, 8, 7};
  test::WriteFile(target, old);
  const uid_t user = ::geteuid() == 0 ? 65534 : ::geteuid();
  ASSERT_EQ(::chown(target.c_str(), user, static_cast<gid_t>(-1)), 0);
  ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  EXPECT_EXIT(std::_Exit(ReadOnlyChild(target, user)), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(test::ReadFile(target), old);
  EXPECT_EQ(Names(dir.path()), NameList{"locked.jpg"});
}

// Saves a new stream over the target as the user (for an unprivileged one, folder and file
// modes count); 0 when the file then holds exactly that stream.
int SaveAsUserChild(const fs::path& target, uid_t user) {
  if (::geteuid() != user && ::setuid(user) != 0) return 3;
  TJPEGImage jpeg;
  const Bytes stream = Compressed(jpeg, test::RampBitmap(12, 10));
  try {
    jpeg.SaveToFile(target.string());
  } catch (const Exception&) {
    return 1;
  }
  return test::ReadFile(target) == stream ? 0 : 2;
}

// A file its owner may write in a folder they may not add to: no copy can be made beside
// it, so the file is written in place as before.
TEST(SaveFileDeathTest, FolderWithoutWriteAccessIsWrittenInPlace) {
  test::TempDir dir;
  const fs::path target = dir / "open.jpg";
  test::WriteFile(target, Bytes(2000, 0x33));
  const uid_t user = ::geteuid() == 0 ? 65534 : ::geteuid();
  ASSERT_EQ(::chown(target.c_str(), user, static_cast<gid_t>(-1)), 0);
  ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
  EXPECT_EXIT(std::_Exit(SaveAsUserChild(target, user)), ::testing::ExitedWithCode(0), "");
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  EXPECT_EQ(Names(dir.path()), NameList{"open.jpg"});
}

// Saving as an unprivileged user over a file in a shared folder (mode 1777, like /tmp).
struct StickyCase {
  const char* what;
  uid_t owner;         // of the file saved over
  bool sameFileAfter;  // written in place, rather than replaced by a new file
};

// Another user's file there may be written but not renamed over: it is written in place.
// The saver's own file is still replaced whole.
TEST(SaveFileDeathTest, SharedFolderTakesTheSaveOfAnotherUsersFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as two users";
  const uid_t user = 65534;
  const StickyCase cases[] = {
      {"another user's file", 0, true},
      {"the saver's own file", user, false},
  };
  for (const StickyCase& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const fs::path shared = dir / "shared";
    fs::create_directory(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const fs::path target = shared / "picture.jpg";
    test::WriteFile(target, Bytes(3000, 0x44));
    ASSERT_EQ(::chown(target.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(::chmod(target.c_str(), 0666), 0);
    struct stat before {};
    ASSERT_EQ(::stat(target.c_str(), &before), 0);

    EXPECT_EXIT(std::_Exit(SaveAsUserChild(target, user)), ::testing::ExitedWithCode(0), "");
    struct stat after {};
    ASSERT_EQ(::stat(target.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino == before.st_ino, c.sameFileAfter);
    EXPECT_EQ(after.st_uid, c.owner);
    EXPECT_EQ(Names(shared), NameList{"picture.jpg"});
  }
}

TEST(SaveFile, FullDeviceIsReportedAsAWriteFailure) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "/dev/full is not available";
  TJPEGImage jpeg;
  Compressed(jpeg, test::RampBitmap(8, 8));
  EXPECT_THROW_MSG(jpeg.SaveToFile("/dev/full"), EWriteError, WriteMessage("/dev/full", ENOSPC));
}

// A FIFO that nobody reads fills after a few pages: the save must fail, not wait for a
// reader for ever. The child gives up after 20 s, which fails the test.
int FifoChild(const fs::path& fifo) {
  ::alarm(20);
  TJPEGImage jpeg;
  const Bytes stream = Compressed(jpeg, test::NoiseBitmap(1000, 1000, 17));
  if (stream.size() < 1024 * 1024) return 4;  // far more than a pipe's buffer
  try {
    jpeg.SaveToFile(fifo.string());
  } catch (const EWriteError& e) {
    return e.Message() == WriteMessage(fifo.string(), EAGAIN) ? 0 : 2;
  }
  return 1;
}

TEST(SaveFileDeathTest, FifoWithoutReaderFailsInsteadOfBlocking) {
  test::TempDir dir;
  const fs::path fifo = dir / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  EXPECT_EXIT(std::_Exit(FifoChild(fifo)), ::testing::ExitedWithCode(0), "");
}

// Mounts a 64 KiB tmpfs at mountPoint, seen by this process only.
bool MountSmallTmpfs(const fs::path& mountPoint) {
  return ::unshare(CLONE_NEWNS) == 0 &&
         ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         ::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=64k") == 0;
}

// Whether this process may make a private mount namespace and mount a tmpfs in it (not in
// an unprivileged container); probed in a throw-away child.
bool CanMountTmpfs(const fs::path& mountPoint) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::_Exit(MountSmallTmpfs(mountPoint) ? 0 : 1);
  }
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// In a child that has mounted the small tmpfs: saves a picture whose stream is well past
// its 64 KiB to target. 0 when the save failed with the full-disk message; 1 when it did
// not fail, 2 when it failed with another message, 4 when the stream came out too small.
int SaveOntoFullDisk(const fs::path& target) {
  TJPEGImage jpeg;
  const Bytes stream = Compressed(jpeg, test::NoiseBitmap(512, 512, 5));
  if (stream.size() < 128 * 1024) return 4;
  try {
    jpeg.SaveToFile(target.string());
  } catch (const EWriteError& e) {
    return e.Message() == WriteMessage(target.string(), ENOSPC) ? 0 : 2;
  }
  return 1;
}

// Runs child(mountPoint, mountPoint / fileName) in a forked process, which must exit with
// 0; skipped where no private mount namespace with a tmpfs can be had.
void ExpectOnSmallTmpfs(int (*child)(const fs::path&, const fs::path&), const char* fileName) {
  test::TempDir dir;
  const fs::path mountPoint = dir / "small";
  fs::create_directory(mountPoint);
  if (!CanMountTmpfs(mountPoint)) {
    GTEST_SKIP() << "no private mount namespace with a tmpfs here (needs CAP_SYS_ADMIN)";
  }
  EXPECT_EXIT(std::_Exit(child(mountPoint, mountPoint / fileName)), ::testing::ExitedWithCode(0),
              "");
}

// A real file system that fills up part way through the stream: the failure is reported
// and no cut-off stream stays behind to pass for the picture. Needs a private mount
// namespace, which the child makes for itself.
int FillUpChild(const fs::path& mountPoint, const fs::path& target) {
  if (!MountSmallTmpfs(mountPoint)) return 3;
  int code = SaveOntoFullDisk(target);
  std::error_code ec;
  if (code == 0 && fs::file_size(target, ec) != 0) code = 5;
  return code;
}

TEST(SaveFileDeathTest, FilledUpFileSystemLeavesNoCutOffStream) {
  ExpectOnSmallTmpfs(FillUpChild, "out.jpg");
}

// An earlier picture on a file system that fills up during the save: the failure is
// reported and the earlier picture is still there, byte for byte, with no partial copy
// beside it.
int FillUpExistingChild(const fs::path& mountPoint, const fs::path& target) {
  if (!MountSmallTmpfs(mountPoint)) return 3;
  Bytes old(16 * 1024);
  for (std::size_t i = 0; i < old.size(); ++i) old[i] = static_cast<std::uint8_t>(i * 7 + 3);
  test::WriteFile(target, old);
  int code = SaveOntoFullDisk(target);
  if (code == 0 && test::ReadFile(target) != old) code = 5;
  if (code == 0 && Names(mountPoint) != NameList{target.filename().string()}) code = 6;
  return code;
}

TEST(SaveFileDeathTest, FilledUpFileSystemKeepsTheEarlierFile) {
  ExpectOnSmallTmpfs(FillUpExistingChild, "old.jpg");
}

struct EncodeFailureCase {
  std::string name;
  int width;
  int height;
  int code;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const EncodeFailureCase& c, std::ostream* os) { *os << c.name; }

class SaveEncodeFailure : public ::testing::TestWithParam<EncodeFailureCase> {};

TEST_P(SaveEncodeFailure, IsTheLibraryErrorAndCreatesNoFile) {
  const EncodeFailureCase& c = GetParam();
  test::TempDir dir;
  const fs::path target = dir / "out.jpg";
  TJPEGImage jpeg;
  jpeg.Assign(TBitmap(c.width, c.height, TPixelFormat::pf24bit));
  jpeg.CompressionQuality = 100;
  try {
    jpeg.Compress();
    ADD_FAILURE() << "Compress passed";
  } catch (const EJPEG& e) {
    EXPECT_EQ(e.Code(), c.code);
    EXPECT_EQ(e.Message(), "JPEG エラー #" + std::to_string(c.code));
  }
  EXPECT_TRUE(jpeg.Data().Data.empty());  // no partial stream kept
  // SaveToFile encodes again, fails again, and never gets to create the file.
  EXPECT_THROW(jpeg.SaveToFile(target.string()), EJPEG);
  EXPECT_FALSE(fs::exists(target));
}

INSTANTIATE_TEST_SUITE_P(Sizes, SaveEncodeFailure,
                         ::testing::Values(EncodeFailureCase{"TooWide", 65501, 1, 41},
                                           EncodeFailureCase{"TooHigh", 1, 65501, 41},
                                           EncodeFailureCase{"Empty", 0, 0, 32}),
                         [](const ::testing::TestParamInfo<EncodeFailureCase>& p) {
                           return p.param.name;
                         });

// The stream counts against the same allocation limit as a bitmap; past it the encoding
// fails as if memory had run out.
TEST(SaveFile, StreamPastTheAllocationLimitIsOutOfMemoryAndCreatesNoFile) {
  test::TempDir dir;
  const fs::path target = dir / "out.jpg";
  const TBitmap bmp = test::NoiseBitmap(600, 600, 13);  // a stream of several hundred KiB
  TJPEGImage jpeg;
  jpeg.Assign(bmp);
  jpeg.CompressionQuality = 100;
  {
    test::AllocationLimitGuard limit(256 * 1024);
    EXPECT_THROW_MSG(jpeg.Compress(), EOutOfMemory, "メモリが足りません");
    EXPECT_TRUE(jpeg.Data().Data.empty());
    EXPECT_THROW(jpeg.SaveToFile(target.string()), EOutOfMemory);
  }
  EXPECT_FALSE(fs::exists(target));
  // The same object encodes once the memory is there.
  jpeg.Compress();
  EXPECT_GT(jpeg.Data().Data.size(), 256u * 1024);
}

// Memory runs out while the stream grows: the child caps its address space just above
// what it uses, then encodes an image whose stream cannot fit. Returns the child's verdict.
int OutOfMemoryChild(const fs::path& target) {
  const TBitmap bmp = test::NoiseBitmap(2000, 2000, 9);  // about 12 MB of stream
  std::ifstream statm("/proc/self/statm");
  unsigned long pages = 0;
  statm >> pages;
  const rlim_t used = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
  const rlimit limit{used + 8u * 1024 * 1024, used + 8u * 1024 * 1024};
  if (::setrlimit(RLIMIT_AS, &limit) != 0) return 3;
  TJPEGImage jpeg;
  jpeg.Assign(bmp);
  jpeg.CompressionQuality = 100;
  int code = 1;
  try {
    jpeg.SaveToFile(target.string());
  } catch (const EOutOfMemory& e) {
    code = e.Message() == "メモリが足りません" ? 0 : 2;
  }
  if (code == 0 && fs::exists(target)) code = 4;
  return code;
}

TEST(SaveFileDeathTest, OutOfMemoryWhileEncodingCreatesNoFile) {
  if (test::kNoAddressSpaceCap) GTEST_SKIP() << test::kNoAddressSpaceCapReason;
  test::TempDir dir;
  const fs::path target = dir / "out.jpg";
  EXPECT_EXIT(std::_Exit(OutOfMemoryChild(target)), ::testing::ExitedWithCode(0), "");
  EXPECT_FALSE(fs::exists(target));
}

}  // namespace
}  // namespace venule
