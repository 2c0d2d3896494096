#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "venule/errors.h"

namespace venule::batch {

namespace fs = std::filesystem;

namespace {

std::atomic<mode_t> g_creationMode{0644};

// Names of the temporary files in flight, in fixed storage a signal handler can read. A
// slot's state goes free -> claimed (name being copied) -> live -> free.
constexpr int kSlots = 1024;
constexpr std::size_t kNameRoom = 4096;
struct TempSlot {
  std::atomic<int> state{0};  // 0 free, 1 claimed, 2 live
  char name[kNameRoom];
};
TempSlot g_slots[kSlots];

int Register(const std::string& name) {
  if (name.size() >= kNameRoom) return -1;
  for (int i = 0; i < kSlots; ++i) {
    int expected = 0;
    if (g_slots[i].state.compare_exchange_strong(expected, 1)) {
      std::memcpy(g_slots[i].name, name.c_str(), name.size() + 1);
      g_slots[i].state.store(2);
      return i;
    }
  }
  return -1;  // more files in flight than slots: this one is not cleaned up on a signal
}

std::string OsText(int err) { return std::generic_category().message(err); }

std::string AbsoluteText(const fs::path& p) {
  std::error_code ec;
  const fs::path abs = fs::absolute(p, ec);
  return (ec ? p : abs.lexically_normal()).string();
}

}  // namespace

void SetCreationMode(mode_t mode) { g_creationMode = mode; }

void RemoveTemporaryFiles() {
  for (TempSlot& slot : g_slots) {
    if (slot.state.load() == 2) unlink(slot.name);
  }
}

void OutputFile::Forget() {
  if (slot_ >= 0) g_slots[slot_].state.store(0);
  slot_ = -1;
  temp_.clear();
}

OutputFile::OutputFile(fs::path finalPath) : final_(std::move(finalPath)) {
  const fs::path dir = final_.has_parent_path() ? final_.parent_path() : fs::path(".");
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw EFCreateError(messages::CannotCreate(AbsoluteText(dir), ec.message()));

  std::string hidden = final_.filename().string();
  hidden.insert(hidden.begin(), '.');
  hidden += ".venule-XXXXXX";
  temp_ = (dir / hidden).string();
  const int fd = mkostemp(temp_.data(), O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    temp_.clear();
    throw EFCreateError(messages::CannotCreate(AbsoluteText(final_), OsText(err)));
  }
  slot_ = Register(temp_);
  fchmod(fd, g_creationMode.load());
  stream_ = fdopen(fd, "wb");
  if (stream_ == nullptr) {
    const int err = errno;
    close(fd);
    unlink(temp_.c_str());
    Forget();
    throw EFCreateError(messages::CannotCreate(AbsoluteText(final_), OsText(err)));
  }
}

OutputFile::~OutputFile() {
  if (stream_ != nullptr) std::fclose(stream_);
  if (!temp_.empty()) unlink(temp_.c_str());
  Forget();
}

void OutputFile::ThrowWriteError(int err) const {
  throw EWriteError("ファイル \"" + AbsoluteText(final_) + "\" に書き込めません。" + OsText(err));
}

void OutputFile::Write(const std::uint8_t* data, std::size_t size) {
  if (size > 0 && std::fwrite(data, 1, size, stream_) != size) ThrowWriteError(errno);
}

OutputFile::Commit OutputFile::Finish(bool replace) {
  std::FILE* s = stream_;
  stream_ = nullptr;
  if (std::fflush(s) != 0) {
    const int err = errno;
    std::fclose(s);
    ThrowWriteError(err);
  }
  if (std::fclose(s) != 0) ThrowWriteError(errno);

  if (replace) {
    if (rename(temp_.c_str(), final_.c_str()) != 0) {
      throw EFCreateError(messages::CannotCreate(AbsoluteText(final_), OsText(errno)));
    }
    Forget();
    return Commit::kWritten;
  }
  // A hard link fails on an existing name instead of replacing it, so no result that
  // appeared after the planning is ever lost.
  if (link(temp_.c_str(), final_.c_str()) == 0) return Commit::kWritten;  // temp_ unlinked
  const int err = errno;
  if (err == EEXIST) return Commit::kExists;
  if (err != EPERM && err != EOPNOTSUPP && err != EXDEV && err != EMLINK) {
    throw EFCreateError(messages::CannotCreate(AbsoluteText(final_), OsText(err)));
  }
  // File systems without hard links: the check and the rename are two steps here.
  if (struct stat st{}; lstat(final_.c_str(), &st) == 0) return Commit::kExists;
  if (rename(temp_.c_str(), final_.c_str()) != 0) {
    throw EFCreateError(messages::CannotCreate(AbsoluteText(final_), OsText(errno)));
  }
  Forget();
  return Commit::kWritten;
}

}  // namespace venule::batch
