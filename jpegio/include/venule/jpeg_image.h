// The JPEG image object: the bytes of one JPEG file in memory and, once decoded, its
// bitmap; the encoder that turns a bitmap into such bytes. All libjpeg use is behind it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "venule/bitmap.h"
#include "venule/orientation.h"

namespace venule {

enum class TJPEGScale { jsFullSize, jsHalf, jsQuarter, jsEighth };
enum class TJPEGPixelFormat { jf24Bit, jf8Bit };
enum class TJPEGPerformance { jpBestQuality, jpBestSpeed };

struct TJPEGDefaultsRecord {
  int CompressionQuality = 90;
  bool Grayscale = false;
  TJPEGPerformance Performance = TJPEGPerformance::jpBestQuality;
  TJPEGPixelFormat PixelFormat = TJPEGPixelFormat::jf24Bit;
  bool ProgressiveDisplay = false;
  bool ProgressiveEncoding = false;
  TJPEGScale Scale = TJPEGScale::jsFullSize;
  bool Smoothing = true;
};

namespace messages {
// EReadError for a file too large to be held as one block (2 GiB or more).
inline constexpr const char* kStreamTooLarge =
    "ファイルが大きすぎます。2 GB 以上のファイルは読み込めません";
}  // namespace messages

// A readable byte source of known size, read from its current position on.
class TStream {
 public:
  virtual ~TStream() = default;
  virtual std::int64_t Size() = 0;
  virtual std::int64_t Position() = 0;
  // Reads up to count bytes into buffer; returns how many came, 0 at the end or on error.
  virtual std::size_t Read(std::uint8_t* buffer, std::size_t count) = 0;
};

// A file opened for reading only; closed on destruction. The constructor throws
// EFOpenError "ファイル %s は開けません。 %s " naming the absolute path and the system's
// text for the failure (a directory counts as a file that cannot be opened).
class TFileStream final : public TStream {
 public:
  explicit TFileStream(const std::string& path);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  std::int64_t Size() override;
  std::int64_t Position() override;
  std::size_t Read(std::uint8_t* buffer, std::size_t count) override;

 private:
  int fd_;
};

// The stream from its position to its end, as the load reads a file: a stream of 2 GiB or
// more is EReadError before anything is read, one beyond the allocation limit EOutOfMemory,
// one that delivers fewer bytes than its size EReadError.
std::vector<std::uint8_t> ReadStreamBytes(TStream& stream);

// The bytes of one JPEG stream and the picture's size as stored in it: a photo whose Exif
// Orientation turns it by a quarter decodes to a bitmap with these two swapped.
struct TJPEGData {
  std::vector<std::uint8_t> Data;
  int StoredWidth = 0;
  int StoredHeight = 0;
};

// What a decode met besides the pixels.
struct DecodeNotes {
  // The turn applied: the file's Exif Orientation tag, when it holds one valid value.
  Orientation orientation = Orientation::kAsStored;
  // libjpeg's warning code when entropy-coded data were missing or corrupt and the decode
  // went on without them (what the window shows: the part without data flat or coarse); 0
  // when the picture decoded whole. damageText is libjpeg's own English text for it.
  int damage = 0;
  std::string damageText;
  // The part of the upright picture decoded from whole data: the rows above the first one
  // the damage touched (everything when there was none).
  PixelRect intact;
};

class TJPEGImage {
 public:
  explicit TJPEGImage(const TJPEGDefaultsRecord& defaults = TJPEGDefaultsRecord{});

  // Properties, copied from the defaults at creation.
  int CompressionQuality;
  bool Grayscale;
  TJPEGPerformance Performance;
  TJPEGPixelFormat PixelFormat;
  bool ProgressiveDisplay;
  bool ProgressiveEncoding;
  TJPEGScale Scale;
  bool Smoothing;

  // Reading side. LoadFromFile reads the whole file into a fresh data block and checks
  // the header (EFOpenError, EReadError, EJPEG, EOutOfMemory). LoadFromMemory does the
  // same for bytes already in memory.
  void LoadFromFile(const std::string& path);
  // Reads the stream from its position to its end; streams of 2 GiB or more are refused
  // with EReadError before anything is read. Failures before the bytes are all in leave
  // the object as it was.
  void LoadFromStream(TStream& stream);
  void LoadFromMemory(std::vector<std::uint8_t> bytes);

  // Decodes once and keeps the result; later calls return the same bitmap.
  const TBitmap& GetBitmap();
  // dest takes the decoded bitmap, sharing its pixels.
  void AssignTo(TBitmap& dest);

  // Writing side. Assign takes the bitmap (shared) and drops the data block; Compress
  // encodes it into a fresh data block; SaveToFile writes the block, encoding first when
  // there is none.
  void Assign(const TBitmap& bitmap);
  void DIBNeeded();
  void Compress();
  void SaveToFile(const std::string& path);

  bool HasBitmap() const { return bitmap_ != nullptr; }
  const TJPEGData& Data() const { return *data_; }
  // What the decode met; meaningful once GetBitmap has succeeded.
  const DecodeNotes& Notes() const { return notes_; }

 private:
  std::shared_ptr<TJPEGData> data_;
  std::unique_ptr<TBitmap> bitmap_;
  DecodeNotes notes_;
};

// The bitmap of a JPEG file, decoded with the given settings (EFOpenError, EReadError,
// EJPEG, EOutOfMemory as TJPEGImage says).
TBitmap LoadJpegFile(const std::string& path, const TJPEGDefaultsRecord& options = {});

// The JPEG stream of the bitmap at the given quality (1..100).
std::vector<std::uint8_t> EncodeJpeg(const TBitmap& bitmap, int quality);

// Writes the bitmap as a JPEG file at the given quality; the stream is complete before the
// file is touched, so a failed encoding leaves any existing file as it was.
void SaveJpegFile(const TBitmap& bitmap, const std::string& path, int quality);

}  // namespace venule
