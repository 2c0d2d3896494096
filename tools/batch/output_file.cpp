#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "names.h"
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

}  // namespace

void SetCreationMode(mode_t mode) { g_creationMode = mode; }

void RemoveTemporaryFiles() {
  for (TempSlot& slot : g_slots) {
    if (slot.state.load() == 2) unlink(slot.name);
  }
}

OutputFile::OutputFile(fs::path finalPath) : file_(std::move(finalPath)) {
  const fs::path& target = file_.Target();
  const fs::path dir = Folder();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) ThrowCreateError(dir, ec.value());
  if (const int err = file_.Create(); err != 0) ThrowCreateError(target, err);
  listing_.slot = Register(file_.TemporaryName());
  // Results get the permissions a plain new file would; where the file system keeps none,
  // the result is written all the same.
  (void)file_.SetMode(g_creationMode.load());
  stream_ = file_.Stream();
  if (stream_ == nullptr) ThrowCreateError(target, errno);
}

OutputFile::~OutputFile() = default;

OutputFile::Listing::~Listing() {
  if (slot >= 0) g_slots[slot].state.store(0);
}

void OutputFile::ThrowWriteError(int err) const {
  throw EWriteError(
      "cannot write " + ShellQuote(file_.Target().string()) + ": " + messages::OsErrorText(err),
      err);
}

void OutputFile::ThrowCreateError(const fs::path& path, int err) const {
  throw EFCreateError(
      "cannot create " + ShellQuote(path.string()) + ": " + messages::OsErrorText(err), err);
}

void OutputFile::Write(const std::uint8_t* data, std::size_t size) {
  if (const int err = file_.Write(data, size); err != 0) ThrowWriteError(err);
}

OutputFile::Commit OutputFile::Finish(bool replace) {
  stream_ = nullptr;
  if (const int err = file_.Close(); err != 0) ThrowWriteError(err);
  return Committed(file_.Commit(replace), replace);
}

void OutputFile::CloseUnsynced() {
  stream_ = nullptr;
  if (const int err = file_.CloseUnsynced(); err != 0) ThrowWriteError(err);
}

OutputFile::Commit OutputFile::Place(bool replace) {
  return Committed(file_.Commit(replace, /*syncFolder=*/false), replace);
}

OutputFile::Commit OutputFile::Committed(int err, bool replace) const {
  if (err == EEXIST && !replace) return Commit::kExists;
  if (err != 0) ThrowCreateError(file_.Target(), err);
  return Commit::kWritten;
}

fs::path OutputFile::Folder() const {
  const fs::path& target = file_.Target();
  return target.has_parent_path() ? target.parent_path() : fs::path(".");
}

}  // namespace venule::batch
