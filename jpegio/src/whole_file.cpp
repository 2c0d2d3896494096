#include "venule/whole_file.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

namespace venule {

WholeFile::~WholeFile() {
  if (stream_ != nullptr) {
    std::fclose(stream_);
  } else if (fd_ >= 0) {
    ::close(fd_);
  }
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

int OpenRetrying(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

namespace {

// Ends a write into a file in place and closes it. After a failure a regular file is
// emptied: a cut-off JPEG still loads, with its missing rows grey, and would pass for the
// saved picture, where an empty file is taken for no picture at all. Returns the failure,
// or else what the close reports (write-back errors may surface only there).
int EndInPlace(int fd, int failure, bool regular) {
  if (failure != 0 && regular && ::ftruncate(fd, 0) != 0) {
    // Nothing more can be done; the failure is what the caller reports.
  }
  if (::close(fd) != 0 && failure == 0 && errno != EINTR) failure = errno;
  return failure;
}

}  // namespace

int WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return ENOSPC;  // no progress and no error: treat as a full device
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

int WholeFile::Create() {
  const std::string folder = Folder().string();
  // Built piece by piece: GCC 12 takes "." + name for an overlapping copy.
  std::string name = folder;
  name.append("/.").append(target_.filename().string()).append(".venule-XXXXXX");
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  // The suffix adds 15 bytes, so a legal name of more than 240 bytes has a temporary name
  // longer than the folder allows: that one goes without the target's name in it.
  if (fd < 0 && errno == ENAMETOOLONG) {
    name = folder;
    name.append("/.venule-XXXXXX");
    fd = ::mkostemp(name.data(), O_CLOEXEC);
  }
  if (fd < 0) return errno;
  fd_ = fd;
  temp_ = name;
  return 0;
}

int WholeFile::SetMode(mode_t mode) { return ::fchmod(fd_, mode) == 0 ? 0 : errno; }

void WholeFile::SetOwner(uid_t owner, gid_t group) {
  if (::fchown(fd_, owner, group) != 0) {
    if (::fchown(fd_, static_cast<uid_t>(-1), group) != 0) {
      // Not in the file's group either: the new file keeps the folder's default group.
    }
  }
}

std::FILE* WholeFile::Stream() {
  if (stream_ == nullptr) stream_ = ::fdopen(fd_, "wb");
  return stream_;
}

int WholeFile::Write(const std::uint8_t* data, std::size_t size) {
  if (stream_ != nullptr) {
    return std::fwrite(data, 1, size, stream_) == size ? 0 : errno;
  }
  return WriteAll(fd_, data, size);
}

int WholeFile::Close() { return CloseSyncing(true); }

int WholeFile::CloseUnsynced() { return CloseSyncing(false); }

int WholeFile::CloseSyncing(bool sync) {
  int failure = 0;
  if (stream_ != nullptr && std::fflush(stream_) != 0) failure = errno;
  // The data must be on disk before the rename makes it the file: after a crash the name
  // would otherwise lead to an empty or partial file. EINVAL: no syncing for this file.
  if (sync && failure == 0 && ::fsync(fd_) != 0 && errno != EINVAL) failure = errno;
  // Write-back errors may surface only at the close.
  const int closed = stream_ != nullptr ? std::fclose(stream_) : ::close(fd_);
  if (closed != 0 && failure == 0 && errno != EINTR) failure = errno;
  stream_ = nullptr;
  fd_ = -1;
  return failure;
}

int WholeFile::Commit(bool replace, bool syncFolder) {
  if (replace) {
    if (const int failure = Replace(); failure != 0) return failure;
  } else if (const int failure = Link(); failure != 0) {
    return failure;
  }
  if (syncFolder) SyncFolder();
  return 0;
}

FileSystemSyncs::~FileSystemSyncs() {
  for (const auto& [dev, fd] : descriptors_) ::close(fd);
}

int FileSystemSyncs::Sync(const std::filesystem::path& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return errno;
  auto kept = descriptors_.find(st.st_dev);
  if (kept == descriptors_.end()) {
    const int fd = OpenRetrying(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    kept = descriptors_.emplace(st.st_dev, fd).first;
  }
  return ::syncfs(kept->second) == 0 || errno == EINVAL ? 0 : errno;
}

int SyncFileSystemOf(const std::filesystem::path& folder) {
  const int fd = OpenRetrying(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int failure = ::syncfs(fd) == 0 || errno == EINVAL ? 0 : errno;
  ::close(fd);
  return failure;
}

std::filesystem::path WholeFile::Folder() const {
  return target_.has_parent_path() ? target_.parent_path() : std::filesystem::path(".");
}

int WholeFile::Replace() {
  if (::rename(temp_.c_str(), target_.c_str()) == 0) {
    temp_.clear();
    return 0;
  }
  const int err = errno;
  // In a sticky folder (mode 1777, like /tmp) only a file's owner may rename over it, while
  // anyone its permission bits let in may still write it. There, and only there, the
  // content goes into the file in place (temp_ goes with the destructor).
  if (err != EPERM || !OwnedByAnotherInStickyFolder()) return err;
  return CopyIntoTarget();
}

bool WholeFile::OwnedByAnotherInStickyFolder() const {
  struct stat folder {};
  struct stat file {};
  return ::stat(Folder().c_str(), &folder) == 0 && (folder.st_mode & S_ISVTX) != 0 &&
         ::lstat(target_.c_str(), &file) == 0 && S_ISREG(file.st_mode) &&
         file.st_uid != ::geteuid();
}

int WholeFile::CopyIntoTarget() const {
  const int in = OpenRetrying(temp_.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno;
  const int out =
      OpenRetrying(target_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
  if (out < 0) {
    const int err = errno;
    ::close(in);
    return err;
  }
  int failure = 0;
  for (;;) {
    const ssize_t n = ::sendfile(out, in, nullptr, std::size_t{1} << 30);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failure = errno;
    if (n <= 0) break;
  }
  if (failure == 0 && ::fsync(out) != 0 && errno != EINVAL) failure = errno;
  ::close(in);
  return EndInPlace(out, failure, /*regular=*/true);
}

int WholeFile::Link() {
  // A hard link fails on an existing name instead of replacing it.
  if (::link(temp_.c_str(), target_.c_str()) == 0) return 0;  // temp_ goes with the destructor
  const int err = errno;
  if (err != EPERM && err != EOPNOTSUPP && err != EXDEV && err != EMLINK) return err;
  // File systems without hard links: the check and the rename are two steps here.
  if (struct stat st{}; ::lstat(target_.c_str(), &st) == 0) return EEXIST;
  if (::rename(temp_.c_str(), target_.c_str()) != 0) return errno;
  temp_.clear();
  return 0;
}

void WholeFile::SyncFolder() const {
  const std::filesystem::path folder = Folder();
  const int fd = OpenRetrying(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  // The file is complete and in place either way, so a folder that cannot be synced is
  // no failure of the write.
  if (::fsync(fd) != 0) {
  }
  ::close(fd);
}

// The save policy of SaveFile, over WholeFile and writing in place.
namespace {

// A regular file with no other hard links (a rename would split them apart).
bool IsLoneRegularFile(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_nlink == 1; }

struct ExistingFile {
  std::string path;  // symbolic links followed: the file is replaced, the link stays
  struct stat st;
};

// The existing file a save to path would replace through a temporary copy; nothing where
// it must be written in place instead (no file there yet, a FIFO or a device, other hard
// links).
std::optional<ExistingFile> ReplaceableFile(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  ExistingFile file{resolved, {}};
  std::free(resolved);
  if (::stat(file.path.c_str(), &file.st) != 0 || !IsLoneRegularFile(file.st)) {
    return std::nullopt;
  }
  return file;
}

// Whether the file itself may be written: a read-only file must still be refused at the
// create step (*refused gets the open's errno), and be left alone, as when it is opened to
// be emptied. False also when the file has changed under us since it was looked at.
bool OpensForWriting(ExistingFile& file, int* refused) {
  const int fd = OpenRetrying(file.path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    *refused = errno;
    return false;
  }
  const bool same = ::fstat(fd, &file.st) == 0 && IsLoneRegularFile(file.st);
  ::close(fd);
  return same;
}

// Replaces an existing regular file by a complete new one with the same owner and
// permissions: until the new one is renamed over it, the old content stays whole, whatever
// fails on the way. Returns nothing, having touched nothing, where this cannot be done and
// the file is to be written in place (see ReplaceableFile; also a folder that takes no new
// file, or a file system that keeps no permission bits).
std::optional<SaveFailure> ReplaceExisting(const std::string& path, const std::uint8_t* data,
                                           std::size_t size) {
  std::optional<ExistingFile> file = ReplaceableFile(path);
  if (!file) return std::nullopt;
  int refused = 0;
  if (!OpensForWriting(*file, &refused)) {
    if (refused != 0) return SaveFailure{SaveFailure::Step::kCreate, refused};
    return std::nullopt;
  }
  WholeFile out(file->path);
  if (out.Create() != 0) return std::nullopt;
  out.SetOwner(file->st.st_uid, file->st.st_gid);
  if (out.SetMode(file->st.st_mode & 07777) != 0) return std::nullopt;
  int failure = out.Write(data, size);
  if (failure == 0) failure = out.Close();
  if (failure == 0) failure = out.Commit(/*replace=*/true);
  return SaveFailure{SaveFailure::Step::kWrite, failure};
}

// Creates or empties the file for writing in place (-1 and errno when it cannot).
// O_NONBLOCK: a FIFO opened for writing with nobody draining it would otherwise block the
// write for good once its buffer is full; there the save fails instead. Every other kind
// of file is written blocking.
int CreateOrEmpty(const std::string& path, struct stat& st) {
  const int fd = OpenRetrying(path.c_str(),
                              O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
  if (fd < 0) return -1;
  if (::fstat(fd, &st) == 0 && !S_ISFIFO(st.st_mode)) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  }
  return fd;
}

// Creates or empties the file and writes the data into it.
SaveFailure WriteInPlace(const std::string& path, const std::uint8_t* data, std::size_t size) {
  struct stat st {};
  const int fd = CreateOrEmpty(path, st);
  if (fd < 0) return {SaveFailure::Step::kCreate, errno};
  const int failure = WriteAll(fd, data, size);
  return {SaveFailure::Step::kWrite, EndInPlace(fd, failure, S_ISREG(st.st_mode))};
}

}  // namespace

SaveFailure SaveFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
  if (std::optional<SaveFailure> replaced = ReplaceExisting(path, data, size)) return *replaced;
  return WriteInPlace(path, data, size);
}

}  // namespace venule
