/*
 * Loads a photo from a file or from memory into one Photo record, whichever of JPEG or HEIF/AVIF
 * the bytes hold, and names the kind of content for bytes that are neither. The bytes are sniffed
 * first: a file-type box at offset 4 that libheif's own check accepts goes to the HEIF decoder,
 * and everything else goes to the JPEG image object, which raises its own error for input it
 * cannot read. Both paths fill the bitmap, damage text and intact rectangle, and both hand on the
 * optional sized callback.
 */
#include "venule/photo_file.h"

#include <libheif/heif.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

#include "heif_read.h"
#include "venule/errors.h"

namespace venule {

namespace {

Photo FromHeif(const std::vector<std::uint8_t>& bytes, const PictureSized& sized = {}) {
  photoio::HeifPicture picture = photoio::DecodeHeif(bytes.data(), bytes.size(), sized);
  Photo photo;
  photo.format = PhotoFormat::kHeif;
  // The intact rectangle is the whole decoded bitmap, and it must be read before the bitmap is
  // moved out of picture on the next line.
  photo.intact = {0, 0, picture.bitmap.Width(), picture.bitmap.Height()};
  photo.bitmap = std::move(picture.bitmap);
  photo.damage = std::move(picture.damage);
  return photo;
}

// The JPEG image object's load and assignment, as the window's load command makes them.
Photo FromJpeg(TJPEGImage& jpeg) {
  Photo photo;
  jpeg.AssignTo(photo.bitmap);
  photo.damage = jpeg.Notes().damageText;
  photo.intact = jpeg.Notes().intact;
  return photo;
}

// A buffer shorter than the prefix never matches, so memcmp never reads past its end.
bool StartsWith(const std::uint8_t* data, std::size_t size, std::string_view prefix) {
  return size >= prefix.size() && std::memcmp(data, prefix.data(), prefix.size()) == 0;
}

// Printable text in ASCII or UTF-8 (bytes from 0x80 up are taken as UTF-8), with the
// usual white space.
bool LooksLikeText(const std::uint8_t* data, std::size_t size) {
  // Only the first 512 bytes are checked and an empty buffer is not text; bytes from 0x80 up all
  // pass, with no UTF-8 sequence checked.
  const std::size_t n = std::min<std::size_t>(size, 512);
  return n > 0 && std::all_of(data, data + n, [](std::uint8_t c) {
           return (c >= 0x20 && c != 0x7F) || c == '\t' || c == '\n' || c == '\r' || c == '\f';
         });
}

}  // namespace

bool IsHeifOrAvif(const std::uint8_t* data, std::size_t size) {
  // Input shorter than 12 bytes or without "ftyp" at bytes 4 to 7 is turned down before libheif is
  // asked; libheif sees at most 4096 bytes, which also keeps the length within an int.
  if (size < 12 || std::memcmp(data + 4, "ftyp", 4) != 0) return false;
  const int len = static_cast<int>(std::min<std::size_t>(size, 4096));
  return heif_check_filetype(data, len) != heif_filetype_no;
}

Photo LoadPhotoFromMemory(std::vector<std::uint8_t> bytes, const TJPEGDefaultsRecord& options,
                          const PictureSized& sized) {
  if (IsHeifOrAvif(bytes.data(), bytes.size())) return FromHeif(bytes, sized);
  TJPEGImage jpeg(options);
  jpeg.LoadFromMemory(std::move(bytes));
  // For JPEG the callback gets the stored width and height after the load and before the bitmap is
  // assigned.
  if (sized) sized(jpeg.Data().StoredWidth, jpeg.Data().StoredHeight);
  return FromJpeg(jpeg);
}

Photo LoadPhotoFile(const std::string& path, const TJPEGDefaultsRecord& options,
                    const PictureSized& sized) {
  // The file stays open until its header is checked, as the JPEG object's own load has it.
  TFileStream file(path);
  std::vector<std::uint8_t> bytes = ReadStreamBytes(file);
  if (IsHeifOrAvif(bytes.data(), bytes.size())) return FromHeif(bytes, sized);
  TJPEGImage jpeg(options);
  jpeg.LoadFromMemory(std::move(bytes));
  if (sized) sized(jpeg.Data().StoredWidth, jpeg.Data().StoredHeight);
  return FromJpeg(jpeg);
}

// Signatures are tried in table order and the first match wins; at is the offset where a signature
// must start, e.g. "WEBP" at 8. Anything matching none that passes LooksLikeText is "text"; all
// else, empty input included, gives an empty string.
std::string ContentKind(const std::uint8_t* data, std::size_t size) {
  static constexpr struct {
    std::string_view signature;
    std::size_t at;
    const char* kind;
  } kSignatures[] = {
      {"\x89PNG\r\n\x1A\n", 0, "a PNG image"},
      {"GIF87a", 0, "a GIF image"},
      {"GIF89a", 0, "a GIF image"},
      {"BM", 0, "a BMP image"},
      {std::string_view("II*\0", 4), 0, "a TIFF image"},
      {std::string_view("MM\0*", 4), 0, "a TIFF image"},
      {"WEBP", 8, "a WebP image"},
      {"%PDF", 0, "a PDF document"},
      {"8BPS", 0, "a Photoshop document"},
      {std::string_view("\0\0\0\x0CjP  ", 8), 0, "a JPEG 2000 image"},
      {std::string_view("\xFF\x0A", 2), 0, "a JPEG XL image"},
      {std::string_view("\0\0\0\x0CJXL ", 8), 0, "a JPEG XL image"},
      {"ftyp", 4, "a video or other ISO media file"},
      {"PK\x03\x04", 0, "a ZIP archive"},
      {"\x1F\x8B", 0, "a gzip archive"},
  };
  for (const auto& s : kSignatures) {
    // Checking size >= s.at first keeps size - s.at from wrapping round for input shorter than the
    // offset.
    if (size >= s.at && StartsWith(data + s.at, size - s.at, s.signature)) return s.kind;
  }
  if (LooksLikeText(data, size)) return "text";
  return {};
}

}  // namespace venule
