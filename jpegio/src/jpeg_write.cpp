// The writing side of TJPEGImage: taking a bitmap, encoding it into an in-memory JPEG
// stream, and writing that stream to a file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>

#include "jpeg_error.h"
#include "os_text.h"
#include "venule/errors.h"
#include "venule/jpeg_image.h"

namespace venule {

namespace {

constexpr std::size_t kDestinationBufferSize = 4096;

// The destination manager: libjpeg fills `buffer`; every full buffer, and the rest at
// termination, is appended to `block`. Growing the block may fail; that must reach libjpeg
// as its own out-of-memory error, never as a C++ exception unwinding through its frames.
// The block counts against the same allocation limit as a bitmap.
struct MemoryDestination {
  jpeg_destination_mgr pub;  // first member: libjpeg hands us a pointer to it
  std::vector<std::uint8_t>* block;
  std::size_t limit;
  JOCTET buffer[kDestinationBufferSize];
};

bool Append(MemoryDestination& dest, const JOCTET* bytes, std::size_t count) noexcept {
  std::vector<std::uint8_t>& block = *dest.block;
  if (count > dest.limit - std::min(dest.limit, block.size())) return false;
  try {
    block.insert(block.end(), bytes, bytes + count);
    return true;
  } catch (...) {  // bad_alloc or length_error; the block is left as it was
    return false;
  }
}

MemoryDestination* DestinationOf(j_compress_ptr cinfo) {
  return reinterpret_cast<MemoryDestination*>(cinfo->dest);
}

extern "C" void InitDestination(j_compress_ptr cinfo) {
  MemoryDestination* dest = DestinationOf(cinfo);
  dest->pub.next_output_byte = dest->buffer;
  dest->pub.free_in_buffer = kDestinationBufferSize;
}

extern "C" boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
  MemoryDestination* dest = DestinationOf(cinfo);
  // libjpeg calls this when the buffer is full, whatever free_in_buffer says.
  if (!Append(*dest, dest->buffer, kDestinationBufferSize)) {
    ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
  }
  dest->pub.next_output_byte = dest->buffer;
  dest->pub.free_in_buffer = kDestinationBufferSize;
  return TRUE;
}

extern "C" void TermDestination(j_compress_ptr cinfo) {
  MemoryDestination* dest = DestinationOf(cinfo);
  const std::size_t used = kDestinationBufferSize - dest->pub.free_in_buffer;
  if (!Append(*dest, dest->buffer, used)) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
}

// What the encoder needs from the bitmap, gathered before any libjpeg call so that the
// frame holding the setjmp touches no C++ object with a destructor.
struct EncodeSource {
  const TBitmap* bitmap;
  int quality;
  bool grayscale;
  bool progressive;
  // B,G,R for each possible 8-bit index; indices past the palette read as black, as a
  // pixel read does.
  std::array<std::uint8_t, 256 * 3> paletteBgr;
};

// Encodes src into *out. Returns 0, or the libjpeg message code that ended the encoding
// (out then holds a partial stream).
int Encode(const EncodeSource& src, std::vector<std::uint8_t>* out) {
  jpeg_compress_struct cinfo{};
  jpegio::ErrorManager err;
  MemoryDestination dest;
  cinfo.err = jpegio::InitErrorManager(err);
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    return err.pub.msg_code;
  }
  jpeg_create_compress(&cinfo);

  dest.pub.init_destination = InitDestination;
  dest.pub.empty_output_buffer = EmptyOutputBuffer;
  dest.pub.term_destination = TermDestination;
  dest.block = out;
  dest.limit = PixelAllocationLimit();
  cinfo.dest = &dest.pub;

  const TBitmap& bmp = *src.bitmap;
  const TPixelFormat format = bmp.PixelFormat();
  cinfo.image_width = static_cast<JDIMENSION>(bmp.Width());
  cinfo.image_height = static_cast<JDIMENSION>(bmp.Height());
  cinfo.input_components = 3;
  // Our rows are B,G,R; libjpeg-turbo reads that order itself, and the colour space it
  // derives for the file (YCbCr, JFIF) is the one it derives for RGB input.
  cinfo.in_color_space = JCS_EXT_BGR;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, src.quality, TRUE);
  if (src.grayscale) jpeg_set_colorspace(&cinfo, JCS_GRAYSCALE);
  if (src.progressive) jpeg_simple_progression(&cinfo);
  // Must follow jpeg_set_defaults, which resets it.
  cinfo.dct_method = JDCT_FLOAT;
  jpeg_start_compress(&cinfo, TRUE);

  if (format == TPixelFormat::pf24bit) {
    // libjpeg only reads the rows it is handed; the cast is for its non-const row type.
    while (cinfo.next_scanline < cinfo.image_height) {
      JSAMPROW row = const_cast<JSAMPROW>(bmp.ScanLine(static_cast<int>(cinfo.next_scanline)));
      jpeg_write_scanlines(&cinfo, &row, 1);
    }
  } else {
    // One row of B,G,R at a time; the pool goes with the instance on every way out.
    JSAMPARRAY rows = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo),
                                                 JPOOL_IMAGE, cinfo.image_width * 3, 1);
    const std::size_t width = cinfo.image_width;
    while (cinfo.next_scanline < cinfo.image_height) {
      const std::uint8_t* in = bmp.ScanLine(static_cast<int>(cinfo.next_scanline));
      JSAMPLE* o = rows[0];
      if (format == TPixelFormat::pf8bit) {
        for (std::size_t x = 0; x < width; ++x, o += 3) {
          const std::uint8_t* bgr = &src.paletteBgr[std::size_t{in[x]} * 3];
          o[0] = bgr[0];
          o[1] = bgr[1];
          o[2] = bgr[2];
        }
      } else {  // 32-bit: the fourth byte is dropped
        for (std::size_t x = 0; x < width; ++x, o += 3, in += 4) {
          o[0] = in[0];
          o[1] = in[1];
          o[2] = in[2];
        }
      }
      jpeg_write_scanlines(&cinfo, rows, 1);
    }
  }

  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return 0;
}

std::string CannotWrite(const std::string& absPath, const std::string& osText) {
  return "ファイル \"" + absPath + "\" に書き込めません。" + osText;
}

// A write that could not put every byte on disk.
[[noreturn]] void ThrowCannotWrite(const std::string& path, int code) {
  throw EWriteError(CannotWrite(jpegio::ExpandFileName(path), jpegio::OsErrorText(code)));
}

[[noreturn]] void ThrowCannotCreate(const std::string& path, int code) {
  throw EFCreateError(
      messages::CannotCreate(jpegio::ExpandFileName(path), jpegio::OsErrorText(code)));
}

int OpenRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Writes every byte; 0, or the error that stopped it.
int WriteAll(int fd, const std::vector<std::uint8_t>& bytes) {
  const std::uint8_t* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return ENOSPC;  // no progress and no error: treat as a full device
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return 0;
}

// Owns a file descriptor that must be closed on every way out of the replace.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Closes now and reports what close says: write-back errors may surface only here.
  int Close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 || errno == EINTR ? 0 : errno;
  }

 private:
  int fd_;
};

// Replaces an existing regular file by a complete new one: the stream goes into a hidden
// file in the same folder, which is renamed over the old one only once it is all on disk.
// Until that rename the old content stays whole, whatever fails on the way. Returns false,
// having touched nothing, where this cannot be done and the file is to be written in place:
// no file there yet, not a regular file (a FIFO or a device), a file with other hard links
// (a rename would split them apart), or a folder that takes no new file.
bool ReplaceExisting(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  // Through a symbolic link, the file it leads to is replaced and the link stays.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return false;
  const std::string target(resolved);
  std::free(resolved);

  struct stat st {};
  if (::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) return false;
  // Whether the file itself may be written: a read-only file must still be refused with the
  // message, and be left alone, as when it is opened to be emptied.
  {
    Descriptor check(OpenRetrying(target.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (check.get() < 0) ThrowCannotCreate(path, errno);
    // What was checked must be what is opened; anything else has changed under us.
    if (::fstat(check.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
      return false;
    }
  }

  const std::filesystem::path where(target);
  // A hidden name beside the file, built piece by piece: GCC 12 takes "." + name for an
  // overlapping copy.
  std::string temp = where.parent_path().string();
  temp.append("/.").append(where.filename().string()).append(".XXXXXX");
  Descriptor out(::mkostemp(temp.data(), O_CLOEXEC));
  if (out.get() < 0) return false;
  // The owner first: changing it may clear the set-id bits that the mode then restores.
  // Only root may give a file away; anyone else gets a file of their own, as a fresh file
  // would be.
  if (::fchown(out.get(), st.st_uid, st.st_gid) != 0) {
    if (::fchown(out.get(), static_cast<uid_t>(-1), st.st_gid) != 0) {
      // Not in the file's group either: the new file keeps the folder's default group.
    }
  }
  // A file system that keeps no permission bits (FAT) refuses this; the file is then
  // written in place as it always could be.
  if (::fchmod(out.get(), st.st_mode & 07777) != 0) {
    out.Close();
    ::unlink(temp.c_str());
    return false;
  }

  int failure = WriteAll(out.get(), bytes);
  // The data must be on disk before the rename makes it the file: after a crash the name
  // would otherwise lead to an empty or partial file. EINVAL: no syncing for this file.
  if (failure == 0 && ::fsync(out.get()) != 0 && errno != EINVAL) failure = errno;
  if (const int closed = out.Close(); failure == 0) failure = closed;
  if (failure == 0 && ::rename(temp.c_str(), target.c_str()) != 0) failure = errno;
  if (failure != 0) {
    ::unlink(temp.c_str());
    ThrowCannotWrite(path, failure);
  }
  // The rename itself is made durable by syncing the folder; the file is complete either
  // way, so a folder that cannot be synced is no failure of the save.
  const int folder = OpenRetrying(where.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    if (::fsync(folder) != 0) {
      // Ignored: the new file is already in place and whole.
    }
    ::close(folder);
  }
  return true;
}

// Creates or empties the file and writes the stream into it.
void WriteInPlace(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  // O_NONBLOCK: a FIFO opened for writing with nobody draining it would otherwise block the
  // write for good once its buffer is full; there the save fails instead. Every other kind
  // of file is written blocking.
  const int fd = OpenRetrying(path.c_str(),
                              O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
  if (fd < 0) ThrowCannotCreate(path, errno);
  struct stat st {};
  if (::fstat(fd, &st) == 0 && !S_ISFIFO(st.st_mode)) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  }

  int failure = WriteAll(fd, bytes);
  if (failure != 0 && S_ISREG(st.st_mode)) {
    // A cut-off stream would still load, with its missing rows grey, and pass for the
    // saved picture; leave an empty file instead, which no loader takes for an image.
    if (::ftruncate(fd, 0) != 0) {
      // Nothing more can be done; the write error below is what the user must see.
    }
  }
  // The kernel may report a failed write-back only here.
  if (::close(fd) != 0 && failure == 0 && errno != EINTR) failure = errno;
  if (failure != 0) ThrowCannotWrite(path, failure);
}

}  // namespace

void TJPEGImage::Assign(const TBitmap& bitmap) {
  auto data = std::make_shared<TJPEGData>();
  auto copy = std::make_unique<TBitmap>(bitmap);
  data_ = std::move(data);
  bitmap_ = std::move(copy);
}

void TJPEGImage::DIBNeeded() {
  if (!bitmap_) GetBitmap();
}

void TJPEGImage::Compress() {
  DIBNeeded();
  EncodeSource src{};
  src.bitmap = bitmap_.get();
  src.quality = CompressionQuality;
  src.grayscale = Grayscale;
  src.progressive = ProgressiveEncoding;
  if (bitmap_->PixelFormat() == TPixelFormat::pf8bit) {
    const std::vector<TColor>& palette = bitmap_->Palette();
    for (std::size_t i = 0; i < palette.size() && i < 256; ++i) {
      src.paletteBgr[i * 3 + 0] = static_cast<std::uint8_t>(BlueOf(palette[i]));
      src.paletteBgr[i * 3 + 1] = static_cast<std::uint8_t>(GreenOf(palette[i]));
      src.paletteBgr[i * 3 + 2] = static_cast<std::uint8_t>(RedOf(palette[i]));
    }
  }
  // The stream is built in a block of its own, which replaces the object's only once it
  // is complete: a failed encoding never leaves a partial stream behind to be saved.
  auto data = std::make_shared<TJPEGData>();
  data->Width = bitmap_->Width();
  data->Height = bitmap_->Height();
  // Room for the stream up front: growing by doubling would copy it several times over and
  // fault in fresh pages each time. One byte a pixel is about three times what quality 100
  // takes on a photograph; pages never written are never touched, so the rest costs address
  // space only. Noise-like pictures outgrow it and the block grows from there, as it does
  // when even the reservation cannot be had.
  try {
    data->Data.reserve(std::min(PixelAllocationLimit(),
                                static_cast<std::size_t>(data->Width) * data->Height + 65536));
  } catch (const std::exception&) {
  }
  if (const int code = Encode(src, &data->Data); code != 0) jpegio::ThrowJpegError(code);
  data_ = std::move(data);
}

void TJPEGImage::SaveToFile(const std::string& path) {
  if (data_->Data.empty()) Compress();
  const std::vector<std::uint8_t>& bytes = data_->Data;
  // Created, emptied or replaced only now, after the stream is complete.
  if (ReplaceExisting(path, bytes)) return;
  WriteInPlace(path, bytes);
}

}  // namespace venule
