#include "venule/jpeg_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <new>

#include "jpeg_read.h"
#include "venule/bitmap.h"
#include "venule/errors.h"
#include "venule/whole_file.h"

namespace venule {

namespace {

[[noreturn]] void ThrowCannotOpen(const std::string& path, int code) {
  throw EFOpenError(messages::ForFile(messages::CannotOpen, path, code), code);
}

// Holds the largest byte count the data block can take: the count is a signed 32-bit
// number, so 2 GiB and more would come out truncated or negative.
constexpr std::int64_t kMaxStreamBytes = std::numeric_limits<std::int32_t>::max();

}  // namespace

TFileStream::TFileStream(const std::string& path) : fd_(-1) {
  // O_NONBLOCK keeps a FIFO from blocking the open until some writer appears; regular files
  // ignore it.
  const int fd = OpenRetrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) ThrowCannotOpen(path, errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int code = errno;
    ::close(fd);
    ThrowCannotOpen(path, code);
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    ThrowCannotOpen(path, EISDIR);
  }
  fd_ = fd;
}

TFileStream::~TFileStream() {
  if (fd_ >= 0) ::close(fd_);
}

std::int64_t TFileStream::Size() {
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<std::int64_t>(st.st_size);
}

std::int64_t TFileStream::Position() {
  const off_t pos = ::lseek(fd_, 0, SEEK_CUR);
  return pos < 0 ? 0 : static_cast<std::int64_t>(pos);
}

std::size_t TFileStream::Read(std::uint8_t* buffer, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::read(fd_, buffer + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

TJPEGImage::TJPEGImage(const TJPEGDefaultsRecord& defaults)
    : CompressionQuality(defaults.CompressionQuality),
      Grayscale(defaults.Grayscale),
      Performance(defaults.Performance),
      PixelFormat(defaults.PixelFormat),
      ProgressiveDisplay(defaults.ProgressiveDisplay),
      ProgressiveEncoding(defaults.ProgressiveEncoding),
      Scale(defaults.Scale),
      Smoothing(defaults.Smoothing),
      data_(std::make_shared<TJPEGData>()) {}

void TJPEGImage::LoadFromFile(const std::string& path) {
  TFileStream stream(path);
  LoadFromStream(stream);
}

std::vector<std::uint8_t> ReadStreamBytes(TStream& stream) {
  const std::int64_t count = stream.Size() - stream.Position();
  if (count > kMaxStreamBytes) throw EReadError(messages::kStreamTooLarge);
  if (count < 0) throw EReadError(messages::kReadError);
  // The whole file is held beside the pixels decoded from it and counts against the same
  // limit, so a file near 2 GiB is refused here rather than met by the kernel's OOM killer.
  if (static_cast<std::uint64_t>(count) > PixelAllocationLimit())
    throw EOutOfMemory(messages::kOutOfMemory);
  std::vector<std::uint8_t> bytes;
  try {
    bytes.resize(static_cast<std::size_t>(count));
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory(messages::kOutOfMemory);
  } catch (const std::length_error&) {
    throw EOutOfMemory(messages::kOutOfMemory);
  }
  if (stream.Read(bytes.data(), bytes.size()) != bytes.size()) {
    throw EReadError(messages::kReadError);
  }
  return bytes;
}

void TJPEGImage::LoadFromStream(TStream& stream) { LoadFromMemory(ReadStreamBytes(stream)); }

void TJPEGImage::LoadFromMemory(std::vector<std::uint8_t> bytes) {
  auto block = std::make_shared<TJPEGData>();
  block->Data = std::move(bytes);
  // The new bytes replace the old ones before they are checked: a file that fails the check
  // still leaves the object holding it, without a decoded bitmap.
  bitmap_.reset();
  notes_ = DecodeNotes{};
  data_ = block;
  if (block->Data.empty()) return;
  const jpegio::HeaderInfo header = jpegio::CheckHeader(block->Data.data(), block->Data.size());
  block->StoredWidth = header.Width;
  block->StoredHeight = header.Height;
}

const TBitmap& TJPEGImage::GetBitmap() {
  if (bitmap_) return *bitmap_;
  jpegio::DecodeOptions options;
  options.Scale = Scale;
  options.Smoothing = Smoothing;
  options.Grayscale = Grayscale;
  options.PixelFormat = PixelFormat;
  options.Performance = Performance;
  // ProgressiveDisplay has no effect here: the decode always runs in one output pass.
  const std::vector<std::uint8_t>& bytes = data_->Data;
  DecodeNotes notes;
  bitmap_ = std::make_unique<TBitmap>(jpegio::Decode(bytes.data(), bytes.size(), options, &notes));
  notes_ = notes;
  return *bitmap_;
}

void TJPEGImage::AssignTo(TBitmap& dest) { dest = GetBitmap(); }

TBitmap LoadJpegFile(const std::string& path, const TJPEGDefaultsRecord& options) {
  TJPEGImage jpeg(options);
  jpeg.LoadFromFile(path);
  TBitmap bitmap;
  jpeg.AssignTo(bitmap);
  return bitmap;
}

}  // namespace venule
