#include "venule/whole_file.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace venule {

WholeFile::~WholeFile() {
  if (stream_ != nullptr) {
    std::fclose(stream_);
  } else if (fd_ >= 0) {
    ::close(fd_);
  }
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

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
  const std::filesystem::path folder = Folder();
  // Built piece by piece: GCC 12 takes "." + name for an overlapping copy.
  std::string name = folder.string();
  name.append("/.").append(target_.filename().string()).append(".venule-XXXXXX");
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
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

int WholeFile::Close() {
  int failure = 0;
  if (stream_ != nullptr && std::fflush(stream_) != 0) failure = errno;
  // The data must be on disk before the rename makes it the file: after a crash the name
  // would otherwise lead to an empty or partial file. EINVAL: no syncing for this file.
  if (failure == 0 && ::fsync(fd_) != 0 && errno != EINVAL) failure = errno;
  // Write-back errors may surface only at the close.
  const int closed = stream_ != nullptr ? std::fclose(stream_) : ::close(fd_);
  if (closed != 0 && failure == 0 && errno != EINTR) failure = errno;
  stream_ = nullptr;
  fd_ = -1;
  return failure;
}

int WholeFile::Commit(bool replace) {
  if (replace) {
    if (const int failure = Replace(); failure != 0) return failure;
  } else if (const int failure = Link(); failure != 0) {
    return failure;
  }
  SyncFolder();
  return 0;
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
  const int in = ::open(temp_.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno;
  const int out = ::open(target_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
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
  // A cut-off stream would still load, with its missing rows grey; an empty file is
  // taken for no picture at all.
  if (failure != 0 && ::ftruncate(out, 0) != 0) {
    // The failure above is what the caller reports.
  }
  if (::close(out) != 0 && failure == 0 && errno != EINTR) failure = errno;
  ::close(in);
  return failure;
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
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  // The file is complete and in place either way, so a folder that cannot be synced is
  // no failure of the write.
  if (::fsync(fd) != 0) {
  }
  ::close(fd);
}

}  // namespace venule
