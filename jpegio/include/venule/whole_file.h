// A file that appears whole or not at all: the bytes go to a hidden temporary file beside
// the final name, which is synced to disk and only then renamed (or linked) into place. The
// final name never leads to a partial file, whatever fails on the way and even after a
// crash. Every step returns 0 or the errno value that stopped it; the caller chooses the
// message.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

namespace venule {

class WholeFile {
 public:
  explicit WholeFile(std::filesystem::path target) : target_(std::move(target)) {}
  // Closes and removes the temporary file unless it has become the target.
  ~WholeFile();
  WholeFile(const WholeFile&) = delete;
  WholeFile& operator=(const WholeFile&) = delete;

  const std::filesystem::path& Target() const { return target_; }
  // The temporary file's name, or empty when there is none (yet, or any more).
  const std::string& TemporaryName() const { return temp_; }

  // Creates ".<name>.venule-XXXXXX" in the target's folder, or ".venule-XXXXXX" where that
  // name would be too long for it.
  int Create();
  // A file system that keeps no permission bits (FAT) refuses this.
  int SetMode(mode_t mode);
  // As far as this process may: only root can give a file away, and anyone else keeps a
  // file of their own. Before SetMode, as a change of owner may clear set-id bits.
  void SetOwner(uid_t owner, gid_t group);
  // The temporary file as a stdio stream for writers that want one; null when it cannot
  // be had (errno says why).
  std::FILE* Stream();
  int Write(const std::uint8_t* data, std::size_t size);
  // Writes out what is buffered, syncs the data to disk and closes the file.
  int Close();
  // Writes out what is buffered and closes the file without syncing it: the caller makes
  // the data durable (SyncFileSystemOf) before it commits, or the whole-or-nothing rule
  // does not hold after a crash.
  int CloseUnsynced();
  // Moves the closed file to the target: with replace, over whatever file is there;
  // without, EEXIST when the target exists (a result that appeared meanwhile is never
  // lost). The folder is synced afterwards so the new name lasts too, unless the caller
  // syncs the file system itself (syncFolder false). One exception to the whole-or-nothing
  // rule: replacing another user's file in a sticky folder, where no rename is allowed,
  // writes the content into that file in place.
  int Commit(bool replace, bool syncFolder = true);

 private:
  std::filesystem::path Folder() const;
  int CloseSyncing(bool sync);
  int Replace();
  bool OwnedByAnotherInStickyFolder() const;
  int CopyIntoTarget() const;
  int Link();
  void SyncFolder() const;

  std::filesystem::path target_;
  std::string temp_;
  int fd_ = -1;
  std::FILE* stream_ = nullptr;
};

// What stopped SaveFile: creating or opening the file, or writing it; error is the errno
// value (0: nothing stopped it).
struct SaveFailure {
  enum class Step { kCreate, kWrite };
  Step step = Step::kCreate;
  int error = 0;
};

// Writes data as the whole content of the file at path, the way a program's Save does.
// An existing regular file with no other hard links (symbolic links followed: the file is
// replaced, the link stays) is replaced by a WholeFile with the same owner and permissions,
// so its old content stays whole until the new one is complete. Where that cannot be done
// (no file there yet, a FIFO or a device, a file with other hard links, a folder that takes
// no new file, a file system that keeps no permission bits) the file is created or emptied
// and written in place; a regular file that fails there is left empty, never cut off. A
// read-only file is refused at the create step and left alone.
SaveFailure SaveFile(const std::string& path, const std::uint8_t* data, std::size_t size);

// Writes every file system's data and metadata that the folder is on to disk (syncfs):
// for many files, one flush instead of one per file. 0 or the errno value; a file system
// that cannot sync (EINVAL) counts as synced, as fsync's EINVAL does for one file.
int SyncFileSystemOf(const std::filesystem::path& folder);

// Folders' descriptors kept open to sync their file systems again and again. The kernel
// reports a write-back error to each descriptor open when it happened, once; a descriptor
// opened afresh sees only the errors nobody has seen yet. One kept for a run therefore
// learns of every error since its own last sync, even one another sync reported first.
class FileSystemSyncs {
 public:
  FileSystemSyncs() = default;
  ~FileSystemSyncs();
  FileSystemSyncs(const FileSystemSyncs&) = delete;
  FileSystemSyncs& operator=(const FileSystemSyncs&) = delete;

  // As SyncFileSystemOf, through the descriptor kept for the folder's file system (the
  // folder's own, opened on first need).
  int Sync(const std::filesystem::path& folder);

 private:
  std::map<dev_t, int> descriptors_;
};

// open(2), again when a signal interrupts it.
int OpenRetrying(const char* path, int flags, mode_t mode = 0);

// Writes every byte to the descriptor, going on after interrupted and partial writes.
int WriteAll(int fd, const std::uint8_t* data, std::size_t size);

}  // namespace venule
