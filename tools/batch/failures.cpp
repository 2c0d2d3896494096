/*
 * Turns a failed or damaged load into message text. LoadFailureText tries the thrown exception
 * against the library's exception types in turn, then falls back to a generic Exception's message
 * and finally to what(). JPEG failures go to JpegFailureText, which picks its words by libjpeg's
 * message code. To name a file that is not a JPEG, it reads the file's first bytes again, and it
 * takes the bit depth from libjpeg's own text. DamageText builds the warning for a photo written
 * from partial data.
 */
#include "failures.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <vector>

#include "venule/errors.h"
#include "venule/photo_file.h"

namespace venule::batch {

namespace {

// libjpeg's message codes in the numbering of release 6b's list (jerror.h).
constexpr int kEmptyInput = 42;
constexpr int kNotJpeg = 53;
constexpr int kBadPrecision = 15;
constexpr int kNoImage = 51;
constexpr int kEmptyImage = 32;
constexpr int kImageTooBig = 41;
constexpr int kUnsupportedProcess = 60;
constexpr int kNoConversion = 27;

// The first bytes of the file, or none when it cannot be read (any more).
std::vector<std::uint8_t> Head(const std::filesystem::path& path) {
  std::vector<std::uint8_t> head(512);
  // O_NONBLOCK keeps the open from blocking should the path now be a FIFO, and O_NOCTTY keeps a
  // terminal device from becoming the controlling terminal.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return {};
  const ssize_t n = ::read(fd, head.data(), head.size());
  ::close(fd);
  // A failed read (-1) or end of file gives an empty head rather than a negative size.
  head.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return head;
}

// The number libjpeg's text ends with ("Unsupported JPEG data precision 12"), or "".
std::string TrailingNumber(const std::string& text) {
  // Walks back over trailing digits: "Unsupported JPEG data precision 12" gives "12", and text
  // ending in anything else gives an empty string.
  std::size_t start = text.size();
  while (start > 0 && std::isdigit(static_cast<unsigned char>(text[start - 1]))) --start;
  return text.substr(start);
}

std::string JpegFailureText(const EJPEG& e, const std::filesystem::path& input) {
  switch (e.Code()) {
    case kEmptyInput:
      return "the file is empty";
    case kNotJpeg: {
      const std::vector<std::uint8_t> head = Head(input);
      const std::string kind = ContentKind(head.data(), head.size());
      return kind.empty() ? "not a JPEG or HEIF file" : "not a JPEG or HEIF file: it is " + kind;
    }
    case kBadPrecision: {
      const std::string bits = TrailingNumber(e.LibraryText());
      // With bits "12" this reads "a 12-bit JPEG; only 8-bit JPEG files can be read".
      return (bits.empty() ? std::string("a JPEG whose samples are not 8-bit")
                           : "a " + bits + "-bit JPEG") +
             "; only 8-bit JPEG files can be read";
    }
    case kUnsupportedProcess:
      return "a lossless or hierarchical JPEG, which cannot be read (libjpeg: " + e.LibraryText() +
             ")";
    case kNoConversion:
      return "a JPEG whose colour components fit no picture format (only 1, 3 or 4 "
             "components can be read)";
    case kNoImage:
      return "the JPEG file ends before its picture data";
    case kEmptyImage:
      return "the JPEG file declares a picture of width or height 0";
    case kImageTooBig:
      return "the JPEG file declares a picture wider or higher than 65500 pixels";
    default:
      // Without library text the code itself is shown, as in "(libjpeg: error 99)".
      return "cannot decode the JPEG data (libjpeg: " +
             (e.LibraryText().empty() ? "error " + std::to_string(e.Code()) : e.LibraryText()) +
             ")";
  }
}

}  // namespace

std::string LoadFailureText(const std::exception& failure, const std::filesystem::path& input) {
  if (const auto* e = dynamic_cast<const EJPEG*>(&failure)) return JpegFailureText(*e, input);
  if (const auto* e = dynamic_cast<const EHEIF*>(&failure)) {
    return "cannot decode the HEIF file (libheif: " + e->LibraryText() + ")";
  }
  if (const auto* e = dynamic_cast<const EFOpenError*>(&failure)) {
    return "cannot open: " + messages::OsErrorText(e->OsError());
  }
  if (const auto* e = dynamic_cast<const EReadError*>(&failure)) {
    // Only the stream-too-large message means the size limit; any other read error counts as a
    // file that could not be read to its end.
    return e->Message() == messages::kStreamTooLarge
               ? "the file is 2 GiB or larger, more than can be read"
               : "the file could not be read to its end";
  }
  if (dynamic_cast<const EOutOfMemory*>(&failure) != nullptr ||
      dynamic_cast<const EOutOfResources*>(&failure) != nullptr ||
      dynamic_cast<const std::bad_alloc*>(&failure) != nullptr) {
    return "not enough memory for this picture";
  }
  // Library exceptions not matched above keep their own message; other standard exceptions fall
  // back to what().
  if (const auto* e = dynamic_cast<const Exception*>(&failure)) return e->Message();
  return failure.what();
}

std::string DamageText(const std::string& libraryWords, const std::optional<PixelRect>& intact,
                       int width, int height) {
  std::string text = "damaged (" + libraryWords + "); ";
  if (!intact) {
    // Nothing to say about which pixels came out right.
  } else if (intact->width == width && intact->height == height) {
    text += "every pixel decoded, some only coarsely; ";
  } else {
    text += "only " + std::to_string(intact->width) + " x " + std::to_string(intact->height) +
            " of its " + std::to_string(width) + " x " + std::to_string(height) +
            " pixels decoded whole; ";
  }
  return text + "written as the window shows it";
}

}  // namespace venule::batch
