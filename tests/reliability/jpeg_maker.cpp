/*
 * Builds JPEG test files in memory with libjpeg and edits their marker segments for the
 * reliability tests. MakeJpeg fills an interleaved pixel buffer from Channel's gradients and
 * checker, then Encode compresses it for the chosen kind; a libjpeg error jumps back through
 * Fail's jmp_buf, so Encode returns false and MakeJpeg throws. FindFrameHeader and HeadersOnly
 * walk the segments after the start marker by their length fields; SetDeclaredSize rewrites the
 * size that the frame header found by the first declares, and HeadersOnly cuts the file just after
 * the scan header.
 */
#include "jpeg_maker.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include <jpeglib.h>

namespace venule::reliability {

namespace {

struct Fail {
  // pub must stay the first member: FailExit casts the jpeg_error_mgr pointer that libjpeg holds
  // back to the Fail around it.
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

// Replaces libjpeg's default error exit, which ends the process, with a jump back to the setjmp in
// Encode.
extern "C" void FailExit(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<Fail*>(cinfo->err)->jump, 1);
}

int Channel(int x, int y, int c, int w, int h) {
  // Gradients in different directions per channel plus a checker, so every coefficient
  // band carries data and the scans are not trivially short.
  const int gx = (x * 255) / (w > 1 ? w - 1 : 1);
  const int gy = (y * 255) / (h > 1 ? h - 1 : 1);
  // The checker flips every 5 columns and 3 rows; its 40 wraps through & 0xFF, e.g. 230 + 40 = 270
  // becomes 14.
  const int checker = ((x / 5 + y / 3) & 1) ? 40 : 0;
  switch (c) {
    case 0:
      return (gx + checker) & 0xFF;
    case 1:
      return (gy + checker) & 0xFF;
    case 2:
      return ((gx + gy) / 2) & 0xFF;
    default:
      // The fourth channel, used only for CMYK, runs from 255 down to 128.
      return (255 - gx / 2) & 0xFF;
  }
}

// The compression work sits in its own function without C++ objects of its own, so the
// longjmp from libjpeg skips no destructor.
bool Encode(JpegKind kind, int width, int height, unsigned char** out, unsigned long* outSize,
            unsigned char* pixels) {
  jpeg_compress_struct cinfo;
  Fail err;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = FailExit;
  // setjmp returns non-zero only when FailExit jumps here; MakeJpeg frees out whichever way Encode
  // returns.
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, out, outSize);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  int components = 3;
  switch (kind) {
    case JpegKind::Greyscale:
      components = 1;
      cinfo.in_color_space = JCS_GRAYSCALE;
      break;
    case JpegKind::Cmyk:
      components = 4;
      cinfo.in_color_space = JCS_CMYK;
      break;
    default:
      cinfo.in_color_space = JCS_RGB;
      break;
  }
  cinfo.input_components = components;
  // jpeg_set_defaults reads in_color_space, so the colour space and component count must be set
  // first.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 85, TRUE);
  // Baseline files get a restart marker after every MCU row.
  if (kind == JpegKind::Baseline) cinfo.restart_in_rows = 1;
  if (kind == JpegKind::Progressive444) {
    // Sampling factors of 1 for every component turn off the default chroma subsampling, so each
    // channel is coded at full size.
    for (int i = 0; i < cinfo.num_components; ++i) {
      cinfo.comp_info[i].h_samp_factor = 1;
      cinfo.comp_info[i].v_samp_factor = 1;
    }
  }
  if (kind == JpegKind::Progressive || kind == JpegKind::Progressive444)
    jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  const std::size_t rowBytes =
      static_cast<std::size_t>(width) * static_cast<std::size_t>(components);
  while (cinfo.next_scanline < cinfo.image_height) {
    // Rows are written one at a time straight from the interleaved buffer, rowBytes apart.
    JSAMPROW row = pixels + cinfo.next_scanline * rowBytes;
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

}  // namespace

const char* KindName(JpegKind kind) {
  switch (kind) {
    case JpegKind::Baseline:
      return "baseline";
    case JpegKind::Progressive:
      return "progressive";
    case JpegKind::Greyscale:
      return "greyscale";
    case JpegKind::Cmyk:
      return "cmyk";
    case JpegKind::Progressive444:
      return "progressive444";
  }
  return "?";
}

std::vector<std::uint8_t> MakeJpeg(JpegKind kind, int width, int height) {
  // The component count must match what Encode sets for each kind: 1 for greyscale, 4 for CMYK, 3
  // otherwise.
  const int components = kind == JpegKind::Greyscale ? 1 : kind == JpegKind::Cmyk ? 4 : 3;
  std::vector<unsigned char> pixels(static_cast<std::size_t>(width) *
                                    static_cast<std::size_t>(height) *
                                    static_cast<std::size_t>(components));
  std::size_t i = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < components; ++c) {
        pixels[i++] =
            static_cast<unsigned char>(Channel(x, y, components == 1 ? 2 : c, width, height));
      }
    }
  }
  unsigned char* out = nullptr;
  unsigned long outSize = 0;
  const bool ok = Encode(kind, width, height, &out, &outSize, pixels.data());
  std::vector<std::uint8_t> bytes;
  // The bytes are copied out before out is freed; out is freed on failure too.
  if (ok) bytes.assign(out, out + outSize);
  std::free(out);
  if (!ok)
    throw std::runtime_error(std::string("could not encode the ") + KindName(kind) + " fixture");
  return bytes;
}

std::size_t FindFrameHeader(const std::vector<std::uint8_t>& jpeg) {
  // Starts after the two-byte start-of-image marker; C4, C8 and CC are skipped because they are
  // not frame headers. A return of 0 means no frame header was found, since no segment can start
  // before offset 2.
  std::size_t i = 2;
  while (i + 4 <= jpeg.size()) {
    if (jpeg[i] != 0xFF) return 0;
    const std::uint8_t m = jpeg[i + 1];
    if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) return i;
    // The length counts its own two bytes but not the marker's, hence 2 + len.
    const std::size_t len = static_cast<std::size_t>(jpeg[i + 2]) << 8 | jpeg[i + 3];
    i += 2 + len;
  }
  return 0;
}

void SetDeclaredSize(std::vector<std::uint8_t>& jpeg, int width, int height) {
  const std::size_t sof = FindFrameHeader(jpeg);
  if (sof == 0) throw std::runtime_error("no frame header");
  // FF Cn, length (2), precision (1), height (2), width (2)
  jpeg[sof + 5] = static_cast<std::uint8_t>(height >> 8);
  jpeg[sof + 6] = static_cast<std::uint8_t>(height & 0xFF);
  jpeg[sof + 7] = static_cast<std::uint8_t>(width >> 8);
  jpeg[sof + 8] = static_cast<std::uint8_t>(width & 0xFF);
}

// Keeps every byte up to and including the scan header segment and drops the coded data after it;
// throws if a marker byte is missing or the data runs out first.
std::vector<std::uint8_t> HeadersOnly(const std::vector<std::uint8_t>& jpeg) {
  std::size_t i = 2;
  while (i + 4 <= jpeg.size()) {
    if (jpeg[i] != 0xFF) break;
    const std::size_t len = static_cast<std::size_t>(jpeg[i + 2]) << 8 | jpeg[i + 3];
    const bool sos = jpeg[i + 1] == 0xDA;
    i += 2 + len;
    if (sos)
      return std::vector<std::uint8_t>(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(i));
  }
  throw std::runtime_error("no scan header");
}

}  // namespace venule::reliability
