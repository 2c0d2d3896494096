/*
 * Builds test JPEG streams and a reference decode. TablesOnly and ReferenceDecode run their
 * libjpeg calls inside Guarded on a Compressor or Decompressor, writing through jpeg_mem_dest into
 * a MemoryOutput or reading the caller's bytes through jpeg_mem_src. FrameWithComponents writes
 * its bytes by hand, so it can declare component counts that a libjpeg compressor would refuse to
 * write. ReferenceDecode reads the whole picture row by row and copies any colour map, giving an
 * independent result to compare the loader's bitmaps with.
 */
#include "load_fixtures.h"

#include <initializer_list>

#include "libjpeg_support.h"

namespace venule::test {

Bytes TablesOnly() {
  MemoryOutput out;
  Compressor c;
  Guarded(c, [&out](Compressor& o) {
    jpeg_create_compress(&o.cinfo);
    // libjpeg stores the buffer pointer and length in out.data and out.size, so out.Bytes() is
    // read only after Guarded returns.
    jpeg_mem_dest(&o.cinfo, &out.data, &out.size);
    o.cinfo.image_width = 8;
    o.cinfo.image_height = 8;
    o.cinfo.input_components = 3;
    o.cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&o.cinfo);
    jpeg_write_tables(&o.cinfo);
  });
  return out.Bytes();
}

Bytes FrameWithComponents(int components) {
  Bytes b;
  const auto put = [&b](std::initializer_list<unsigned> values) {
    for (unsigned v : values) b.push_back(static_cast<std::uint8_t>(v));
  };
  const unsigned n = static_cast<unsigned>(components);
  // Eight bytes for the length, precision, height, width and count fields, plus three per
  // component: 11 components give 8 + 33 = 41.
  const unsigned length = 8 + 3 * n;
  // SOI, then SOF0 with 8-bit precision and a height and width of 8, each stored big-endian as 0,
  // 8.
  put({0xFF, 0xD8, 0xFF, 0xC0, length >> 8, length & 0xFF, 8, 0, 8, 0, 8, n});
  // Component ids run from 1 to n, each sampled 1x1 with quantisation table 0; the byte casts keep
  // only the low 8 bits.
  for (unsigned i = 1; i <= n; ++i) put({i, 0x11, 0});
  // A one-component SOS (spectral range 0 to 63) followed at once by EOI, with no entropy-coded
  // data in between.
  put({0xFF, 0xDA, 0, 8, 1, 1, 0x00, 0, 63, 0, 0xFF, 0xD9});
  return b;
}

Reference ReferenceDecode(const Bytes& jpeg, J_COLOR_SPACE out, int colors, bool twoPass) {
  Reference r;
  Decompressor d;
  Guarded(d, [&](Decompressor& o) {
    j_decompress_ptr cinfo = &o.cinfo;
    jpeg_create_decompress(cinfo);
    jpeg_mem_src(cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(cinfo, TRUE);
    cinfo->out_color_space = out;
    // The floating-point DCT, so that rounding matches the decoder under test.
    cinfo->dct_method = JDCT_FLOAT;
    if (colors > 0) {
      cinfo->quantize_colors = TRUE;
      cinfo->desired_number_of_colors = colors;
      cinfo->two_pass_quantize = twoPass ? TRUE : FALSE;
    }
    jpeg_start_decompress(cinfo);
    r.width = static_cast<int>(cinfo->output_width);
    r.height = static_cast<int>(cinfo->output_height);
    r.components = cinfo->output_components;
    // Rows are packed with no padding, so row y starts at y * rowBytes.
    const std::size_t rowBytes = static_cast<std::size_t>(r.width * r.components);
    r.samples.resize(rowBytes * static_cast<std::size_t>(r.height));
    while (cinfo->output_scanline < cinfo->output_height) {
      JSAMPROW row = r.samples.data() + cinfo->output_scanline * rowBytes;
      jpeg_read_scanlines(cinfo, &row, 1);
    }
    // The colour map is non-null only when quantising; each of the out_color_components rows holds
    // actual_number_of_colors entries.
    if (cinfo->colormap != nullptr) {
      for (int c = 0; c < cinfo->out_color_components; ++c) {
        r.colormap.emplace_back(cinfo->colormap[c],
                                cinfo->colormap[c] + cinfo->actual_number_of_colors);
      }
    }
    jpeg_finish_decompress(cinfo);
  });
  return r;
}

}  // namespace venule::test
