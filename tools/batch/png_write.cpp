// PNG files written with libdeflate rather than through libpng: zlib's deflate took most of
// a PNG result's time, and libdeflate at its fastest level compresses detection results
// several times faster and no larger. The container itself is a few chunks (PNG 1.2,
// sections 3 and 4.1); libdeflate also gives their CRC-32.
#include "png_write.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "names.h"
#include "venule/errors.h"

namespace venule::batch {

namespace {

// libdeflate's level 1 gave files 0.4-0.8x the size libpng's fast setting gave them, at a
// fifth of its time; higher levels shrink smooth results by a tenth more at twice the time.
constexpr int kCompressionLevel = 1;
// IDAT chunks of this size; readers accept any split.
constexpr std::size_t kChunkBytes = std::size_t{1} << 20;

enum : std::uint8_t { kFilterNone = 0, kFilterUp = 2 };

// Every pixel's blue, green and red, row by row, whatever the bitmap's format.
class Pixels {
 public:
  explicit Pixels(const TBitmap& bmp)
      : rows_(bmp), width_(bmp.Width()), scratch_(3 * static_cast<std::size_t>(bmp.Width())) {}
  const std::uint8_t* Row(int y) { return rows_.Row(y, 0, width_, scratch_.data()); }

 private:
  BgrRows rows_;
  int width_;
  std::vector<std::uint8_t> scratch_;
};

bool AllGray(const TBitmap& bmp) {
  Pixels pixels(bmp);
  for (int y = 0; y < bmp.Height(); ++y) {
    const std::uint8_t* p = pixels.Row(y);
    for (int x = 0; x < bmp.Width(); ++x, p += 3) {
      if (p[0] != p[1] || p[1] != p[2]) return false;
    }
  }
  return true;
}

// One row's samples: grey, or red, green, blue.
void Samples(Pixels& pixels, int y, int w, bool gray, std::uint8_t* out) {
  const std::uint8_t* p = pixels.Row(y);
  for (int x = 0; x < w; ++x, p += 3) {
    if (gray) {
      *out++ = p[0];
    } else {
      *out++ = p[2];
      *out++ = p[1];
      *out++ = p[0];
    }
  }
}

// The filter of each row by the usual heuristic (PNG 1.2, section 9.6: the smallest sum of
// the filtered bytes taken as signed), between none, which suits noisy results, and up,
// which suits smooth ones; the others gained little on detection results.
void FilterRow(const std::uint8_t* row, const std::uint8_t* above, std::size_t n,
               std::uint8_t* out) {
  std::uint64_t sumNone = 0;
  std::uint64_t sumUp = 0;
  for (std::size_t i = 0; i < n; ++i) {
    sumNone += static_cast<std::uint64_t>(std::abs(static_cast<std::int8_t>(row[i])));
    const auto up = static_cast<std::uint8_t>(row[i] - (above ? above[i] : 0));
    sumUp += static_cast<std::uint64_t>(std::abs(static_cast<std::int8_t>(up)));
  }
  const bool useUp = above != nullptr && sumUp < sumNone;
  out[0] = useUp ? kFilterUp : kFilterNone;
  for (std::size_t i = 0; i < n; ++i) {
    out[i + 1] = useUp ? static_cast<std::uint8_t>(row[i] - above[i]) : row[i];
  }
}

std::vector<std::uint8_t> FilteredImage(const TBitmap& bmp, bool gray) {
  const std::size_t n = static_cast<std::size_t>(bmp.Width()) * (gray ? 1 : 3);
  std::vector<std::uint8_t> out((n + 1) * static_cast<std::size_t>(bmp.Height()));
  std::vector<std::uint8_t> rows(2 * n);
  Pixels pixels(bmp);
  for (int y = 0; y < bmp.Height(); ++y) {
    std::uint8_t* row = rows.data() + (y % 2) * n;
    const std::uint8_t* above = y == 0 ? nullptr : rows.data() + ((y + 1) % 2) * n;
    Samples(pixels, y, bmp.Width(), gray, row);
    FilterRow(row, above, n, out.data() + static_cast<std::size_t>(y) * (n + 1));
  }
  return out;
}

std::vector<std::uint8_t> Compressed(const std::vector<std::uint8_t>& data) {
  const std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> c(
      libdeflate_alloc_compressor(kCompressionLevel), &libdeflate_free_compressor);
  if (!c) throw EOutOfMemory(messages::kOutOfMemory);
  std::vector<std::uint8_t> out(libdeflate_zlib_compress_bound(c.get(), data.size()));
  out.resize(libdeflate_zlib_compress(c.get(), data.data(), data.size(), out.data(), out.size()));
  return out;
}

class ChunkWriter {
 public:
  ChunkWriter(std::FILE* stream, const std::string& path) : stream_(stream), path_(path) {}

  void Bytes(const void* data, std::size_t size) {
    if (size != 0 && std::fwrite(data, 1, size, stream_) != size) {
      const int err = errno;
      throw EWriteError("cannot write " + ShellQuote(path_) + ": " + messages::OsErrorText(err),
                        err);
    }
  }

  void Chunk(const char (&type)[5], const std::uint8_t* data, std::size_t size) {
    Bytes(BigEndian(static_cast<std::uint32_t>(size)).data(), 4);
    Bytes(type, 4);
    Bytes(data, size);
    std::uint32_t crc = libdeflate_crc32(0, type, 4);
    // libdeflate_crc32 returns its initial value, not crc, for a null buffer.
    if (size != 0) crc = libdeflate_crc32(crc, data, size);
    Bytes(BigEndian(crc).data(), 4);
  }

  static std::array<std::uint8_t, 4> BigEndian(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
  }

 private:
  std::FILE* stream_;
  const std::string& path_;
};

}  // namespace

void WritePng(const TBitmap& bmp, std::FILE* stream, const std::string& path) {
  const bool gray = AllGray(bmp);
  std::vector<std::uint8_t> idat;
  try {
    idat = Compressed(FilteredImage(bmp, gray));
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory(messages::kOutOfMemory);
  }
  ChunkWriter out(stream, path);
  static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  out.Bytes(kSignature, sizeof kSignature);
  std::array<std::uint8_t, 13> header{};
  const auto w = ChunkWriter::BigEndian(static_cast<std::uint32_t>(bmp.Width()));
  const auto h = ChunkWriter::BigEndian(static_cast<std::uint32_t>(bmp.Height()));
  std::copy(w.begin(), w.end(), header.begin());
  std::copy(h.begin(), h.end(), header.begin() + 4);
  header[8] = 8;             // bits per sample
  header[9] = gray ? 0 : 2;  // colour type: grey or RGB; compression, filter, interlace 0
  out.Chunk("IHDR", header.data(), header.size());
  for (std::size_t at = 0; at < idat.size(); at += kChunkBytes) {
    out.Chunk("IDAT", idat.data() + at, std::min(kChunkBytes, idat.size() - at));
  }
  out.Chunk("IEND", nullptr, 0);
}

}  // namespace venule::batch
