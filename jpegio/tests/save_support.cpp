/*
 * Builds fixed test pictures and streams for the saving tests, and reads encoded results back
 * without the loader under test. Each bitmap helper draws from a fixed seed or a fixed file, so
 * every run encodes the same pixels. GrayscaleJpeg writes a stream with libjpeg and
 * LoadedGrayscaleBitmap passes it through TJPEGImage. Decode turns a stream into packed RGB with
 * libjpeg, and Segments splits a stream at its markers, treating the bytes after SOS as one data
 * segment.
 */
#include "save_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include <jpeglib.h>

#include "bitmaps.h"
#include "libjpeg_support.h"
#include "venule/bmp_reader.h"
#include "venule/jpeg_image.h"

namespace venule::test {

TBitmap SampleBitmap() {
  const auto bytes = ReadFile(std::filesystem::path(VENULE_SOURCE_DIR) / "resources" / "sample" /
                              "hands-896x942.bmp");
  return ReadBmp24(bytes);
}

TBitmap RampBitmap(int width, int height) {
  std::mt19937 rng(7);
  return PictureOf(width, height, TPixelFormat::pf24bit, [&](int x, int y) {
    const int t = static_cast<int>(rng() % 9) - 4;
    // The max(1, ...) divisor keeps a one-pixel width from dividing by zero; at x = width - 1 the
    // red is 230 + t, with t from -4 to 4.
    const int r = 150 + 80 * x / (width > 1 ? width - 1 : 1) + t;
    const int g = 110 + 60 * y / (height > 1 ? height - 1 : 1) + t;
    const int b = 90 + (x + y) % 40 + t;
    return RGBColor(std::clamp(r, 0, 255), std::clamp(g, 0, 255), std::clamp(b, 0, 255));
  });
}

TBitmap NoiseBitmap(int width, int height, std::uint32_t seed) {
  // The bitmap is uninitialised, so the loop below must write all width * 3 bytes of every row.
  TBitmap out = TBitmap::Uninitialized(width, height, TPixelFormat::pf24bit);
  std::minstd_rand rng(seed);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = out.MutableScanLine(y);
    for (std::size_t i = 0; i < static_cast<std::size_t>(width) * 3; ++i) {
      // Keeps bits 8 to 15 of each draw as one byte.
      row[i] = static_cast<std::uint8_t>(rng() >> 8);
    }
  }
  return out;
}

TBitmap GrayPaletteBitmap(int width, int height) {
  TBitmap out(width, height, TPixelFormat::pf8bit);
  std::vector<TColor> palette;
  // Rounds 255 * j / 235 to the nearest level: j = 0 gives 0 and j = 235 gives 60042 / 235 = 255.
  for (int j = 0; j < 236; ++j) palette.push_back(GrayColor((255 * j + 117) / 235));
  out.SetPalette(palette);
  std::mt19937 rng(11);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = out.MutableScanLine(y);
    for (int x = 0; x < width; ++x) {
      // Blocks of one level with a little noise, so the greys survive subsampling.
      const int level = ((x / 8 + y / 8) * 37) % 236;
      // A level of up to 235 plus noise of up to 2 could reach 237, so the clamp keeps every index
      // inside the 236-entry palette.
      row[x] = static_cast<std::uint8_t>(std::clamp(level + static_cast<int>(rng() % 3), 0, 235));
    }
  }
  return out;
}

TBitmap Bitmap32(int width, int height) {
  const TBitmap colors = RampBitmap(width, height);
  TBitmap out(width, height, TPixelFormat::pf32bit);
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* in = colors.ScanLine(y);
    std::uint8_t* row = out.MutableScanLine(y);
    for (int x = 0; x < width; ++x) {
      std::memcpy(row + x * 4, in + x * 3, 3);
      // The sum wraps modulo 256 in the cast, so the fourth byte changes from pixel to pixel.
      row[x * 4 + 3] = static_cast<std::uint8_t>(x * 31 + y * 17);
    }
  }
  return out;
}

TBitmap As24Bit(const TBitmap& bitmap) {
  TBitmap out(bitmap.Width(), bitmap.Height(), TPixelFormat::pf24bit);
  for (int y = 0; y < bitmap.Height(); ++y) {
    // Each pixel goes through GetPixel and SetPixel, so palette and 32-bit layouts are resolved by
    // the bitmap itself.
    for (int x = 0; x < bitmap.Width(); ++x) out.SetPixel(x, y, bitmap.GetPixel(x, y));
  }
  return out;
}

std::vector<std::uint8_t> GrayscaleJpeg(int width, int height) {
  EncodeRecipe recipe;
  recipe.width = width;
  recipe.height = height;
  recipe.components = 1;
  recipe.input = JCS_GRAYSCALE;
  recipe.quality = 95;
  recipe.sample = [width](int x, int y, int) {
    // Each row's ramp is shifted by 3 and wraps: at x = width - 1 and y = 1 the sum is 258, which
    // gives 2.
    return static_cast<std::uint8_t>((x * 255 / std::max(1, width - 1) + y * 3) % 256);
  };
  return Encode(recipe);
}

TBitmap LoadedGrayscaleBitmap(int width, int height) {
  TJPEGImage jpeg;
  jpeg.LoadFromMemory(GrayscaleJpeg(width, height));
  return jpeg.GetBitmap();
}

namespace {

void DecodeInto(const std::vector<std::uint8_t>& jpeg, Decoded* out) {
  Decompressor d;
  // RunGuarded returns false when libjpeg raises an error, and the message code is then taken from
  // d. Fields already filled in out keep their values.
  const bool decoded = jpegio::RunGuarded(d, [&jpeg, out](Decompressor& o) {
    j_decompress_ptr cinfo = &o.cinfo;
    jpeg_create_decompress(cinfo);
    jpeg_mem_src(cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(cinfo, TRUE);
    // The header's component count is recorded before the output space is forced to RGB. After
    // that, a grey stream also decodes to three bytes per pixel.
    out->components = cinfo->num_components;
    cinfo->out_color_space = JCS_RGB;
    cinfo->dct_method = JDCT_FLOAT;
    jpeg_start_decompress(cinfo);
    out->width = static_cast<int>(cinfo->output_width);
    out->height = static_cast<int>(cinfo->output_height);
    out->rgb.resize(static_cast<std::size_t>(out->width) * out->height * 3);
    while (cinfo->output_scanline < cinfo->output_height) {
      // Each call decodes one row straight into its slot in the packed buffer, with no padding
      // between rows.
      JSAMPROW row =
          out->rgb.data() + static_cast<std::size_t>(cinfo->output_scanline) * out->width * 3;
      jpeg_read_scanlines(cinfo, &row, 1);
    }
    jpeg_finish_decompress(cinfo);
  });
  if (!decoded) out->code = d.err.pub.msg_code;
}

}  // namespace

Decoded Decode(const std::vector<std::uint8_t>& jpeg) {
  Decoded out;
  DecodeInto(jpeg, &out);
  return out;
}

std::vector<Segment> Segments(const std::vector<std::uint8_t>& jpeg) {
  std::vector<Segment> out;
  std::size_t at = 0;
  const std::size_t n = jpeg.size();
  bool inScan = false;
  while (at < n) {
    if (inScan) {
      // Entropy-coded data runs to the first marker that is neither a stuffed zero nor a
      // restart marker.
      Segment data;
      std::size_t end = at;
      // A 0xFF before 0x00 is a stuffed byte, and 0xFF before 0xD0 to 0xD7 is a restart marker.
      // Both stay in the data, so FF D0 continues the data and FF D9 ends it.
      while (end + 1 < n && !(jpeg[end] == 0xFF && jpeg[end + 1] != 0x00 &&
                              !(jpeg[end + 1] >= 0xD0 && jpeg[end + 1] <= 0xD7))) {
        ++end;
      }
      // Reaching the last byte without a marker means the data segment has no end.
      if (end + 1 >= n) {
        ADD_FAILURE() << "scan data not followed by a marker";
        return out;
      }
      data.body.assign(jpeg.begin() + static_cast<std::ptrdiff_t>(at),
                       jpeg.begin() + static_cast<std::ptrdiff_t>(end));
      out.push_back(std::move(data));
      at = end;
      inScan = false;
      continue;
    }
    if (at + 1 >= n || jpeg[at] != 0xFF) {
      ADD_FAILURE() << "no marker at offset " << at;
      return out;
    }
    Segment s;
    s.marker = jpeg[at + 1];
    at += 2;
    // SOI, EOI and restart markers carry no length field.
    const bool standalone =
        s.marker == 0xD8 || s.marker == 0xD9 || (s.marker >= 0xD0 && s.marker <= 0xD7);
    if (!standalone) {
      if (at + 2 > n) {
        ADD_FAILURE() << "segment length cut off at offset " << at;
        return out;
      }
      // The big-endian length counts its own two bytes, so a length of 16 gives a 14-byte body.
      s.length = (jpeg[at] << 8) | jpeg[at + 1];
      if (s.length < 2 || at + static_cast<std::size_t>(s.length) > n) {
        ADD_FAILURE() << "segment length " << s.length << " runs past the end at offset " << at;
        return out;
      }
      s.body.assign(
          jpeg.begin() + static_cast<std::ptrdiff_t>(at + 2),
          jpeg.begin() + static_cast<std::ptrdiff_t>(at + static_cast<std::size_t>(s.length)));
      at += static_cast<std::size_t>(s.length);
    }
    // The next pass reads the entropy-coded data that follows the SOS header. That data gets a
    // segment of its own with marker 0.
    if (s.marker == 0xDA) inScan = true;
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace venule::test
