// A result file that appears whole or not at all (a WholeFile), whose temporary file a
// terminating signal also removes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "venule/whole_file.h"

namespace venule::batch {

// The permission bits new results get (0666 less the umask); read once at start, since
// umask can only be read by setting it.
void SetCreationMode(mode_t mode);

// Removes the temporary files still open; safe to call from a signal handler. main calls
// it when SIGINT, SIGTERM or SIGHUP ends the run.
void RemoveTemporaryFiles();

class OutputFile {
 public:
  enum class Commit { kWritten, kExists };

  // Creates the folders on the way and the temporary file. Throws EFCreateError "cannot
  // create PATH: <the system's text>", naming the final path (or the folder that could not
  // be made) as it was composed from OUTDIR, relative when OUTDIR is.
  explicit OutputFile(std::filesystem::path finalPath);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // The open temporary file, for writers that want a stream.
  std::FILE* Stream() { return stream_; }
  // Writes all bytes; throws EWriteError "cannot write PATH: ..." on a short or failed write.
  void Write(const std::uint8_t* data, std::size_t size);
  // Flushes, syncs and closes the temporary file, then moves it to the final name. Without
  // replace, an existing final file is left alone and kExists is returned.
  Commit Finish(bool replace);

  // Finish in two steps, for many files made durable by one sync of their file system:
  // CloseUnsynced flushes and closes the temporary file (throws EWriteError as Write
  // does); once SyncFileSystemOf(Folder()) has returned, Place moves it to the final name
  // as Finish does, leaving the folder's new entry to the next sync of the file system.
  void CloseUnsynced();
  Commit Place(bool replace);
  std::filesystem::path Folder() const;
  const std::filesystem::path& Target() const { return file_.Target(); }

 private:
  Commit Committed(int err, bool replace) const;
  [[noreturn]] void ThrowWriteError(int err) const;
  [[noreturn]] void ThrowCreateError(const std::filesystem::path& path, int err) const;

  // The temporary file's place in the signal handler's list; given up only after file_ has
  // removed the file, so that a signal never finds it unlisted.
  struct Listing {
    int slot = -1;
    ~Listing();
  };

  Listing listing_;
  WholeFile file_;
  std::FILE* stream_ = nullptr;
};

}  // namespace venule::batch
