#include "load_fixtures.h"

#include <stdlib.h>

#include <initializer_list>

namespace venule::test {

Bytes TablesOnly() {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long outSize = 0;
  jpeg_mem_dest(&c, &out, &outSize);
  c.image_width = 8;
  c.image_height = 8;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_write_tables(&c);
  jpeg_destroy_compress(&c);
  Bytes result(out, out + outSize);
  free(out);
  return result;
}

Bytes FrameWithComponents(int components) {
  Bytes b;
  const auto put = [&b](std::initializer_list<unsigned> values) {
    for (unsigned v : values) b.push_back(static_cast<std::uint8_t>(v));
  };
  const unsigned n = static_cast<unsigned>(components);
  const unsigned length = 8 + 3 * n;
  put({0xFF, 0xD8, 0xFF, 0xC0, length >> 8, length & 0xFF, 8, 0, 8, 0, 8, n});
  for (unsigned i = 1; i <= n; ++i) put({i, 0x11, 0});
  put({0xFF, 0xDA, 0, 8, 1, 1, 0x00, 0, 63, 0, 0xFF, 0xD9});
  return b;
}

Reference ReferenceDecode(const Bytes& jpeg, J_COLOR_SPACE out, int colours, bool twoPass) {
  jpeg_decompress_struct d{};
  jpeg_error_mgr err{};
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&d, TRUE);
  d.out_color_space = out;
  d.dct_method = JDCT_FLOAT;
  if (colours > 0) {
    d.quantize_colors = TRUE;
    d.desired_number_of_colors = colours;
    d.two_pass_quantize = twoPass ? TRUE : FALSE;
  }
  jpeg_start_decompress(&d);
  Reference r;
  r.width = static_cast<int>(d.output_width);
  r.height = static_cast<int>(d.output_height);
  r.components = d.output_components;
  const std::size_t rowBytes = static_cast<std::size_t>(r.width * r.components);
  r.samples.resize(rowBytes * static_cast<std::size_t>(r.height));
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = r.samples.data() + d.output_scanline * rowBytes;
    jpeg_read_scanlines(&d, &row, 1);
  }
  if (d.colormap != nullptr) {
    for (int c = 0; c < d.out_color_components; ++c) {
      r.colormap.emplace_back(d.colormap[c], d.colormap[c] + d.actual_number_of_colors);
    }
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return r;
}

}  // namespace venule::test
