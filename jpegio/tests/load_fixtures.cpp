#include "load_fixtures.h"

#include <stdlib.h>

#include <fstream>
#include <initializer_list>
#include <stdexcept>

namespace venule::testing {

namespace {

std::uint8_t DefaultSample(int x, int y, int c) {
  // Gradients in different directions per component plus a fine checker texture, so that
  // every block has detail and the chroma differs from the luma.
  const int base = c == 0 ? x * 7 + y * 3 : c == 1 ? y * 5 + 40 : (x + y) * 4 + 90;
  const int texture = ((x / 2 + y / 3) % 2) * 23;
  return static_cast<std::uint8_t>((base + texture + c * 17) & 0xFF);
}

}  // namespace

Bytes Encode(const EncodeRecipe& recipe) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long outSize = 0;
  jpeg_mem_dest(&c, &out, &outSize);
  c.image_width = static_cast<JDIMENSION>(recipe.width);
  c.image_height = static_cast<JDIMENSION>(recipe.height);
  c.input_components = recipe.components;
  c.in_color_space = recipe.input;
  jpeg_set_defaults(&c);
  if (recipe.stored != JCS_UNKNOWN) jpeg_set_colorspace(&c, recipe.stored);
  jpeg_set_quality(&c, recipe.quality, TRUE);
  if (!recipe.subsample) {
    for (int i = 0; i < c.num_components; ++i) {
      c.comp_info[i].h_samp_factor = 1;
      c.comp_info[i].v_samp_factor = 1;
    }
  }
  c.arith_code = recipe.arithmetic ? TRUE : FALSE;
  c.restart_in_rows = recipe.restartRows;
  // A scan holds at most four components: more go in one sequential scan each.
  std::vector<jpeg_scan_info> scans;
  if (recipe.progressive) {
    jpeg_simple_progression(&c);
  } else if (c.num_components > MAX_COMPS_IN_SCAN) {
    for (int i = 0; i < c.num_components; ++i) {
      jpeg_scan_info scan{};
      scan.comps_in_scan = 1;
      scan.component_index[0] = i;
      scan.Se = DCTSIZE2 - 1;
      scans.push_back(scan);
    }
    c.scan_info = scans.data();
    c.num_scans = c.num_components;
  }
  jpeg_start_compress(&c, TRUE);
  for (const auto& [code, payload] : recipe.markers) {
    jpeg_write_marker(&c, code, payload.data(), static_cast<unsigned>(payload.size()));
  }
  const auto sample = recipe.sample ? recipe.sample : DefaultSample;
  Bytes row(static_cast<std::size_t>(recipe.width * recipe.components));
  for (int y = 0; y < recipe.height; ++y) {
    for (int x = 0; x < recipe.width; ++x) {
      for (int k = 0; k < recipe.components; ++k) {
        row[static_cast<std::size_t>(x * recipe.components + k)] = sample(x, y, k);
      }
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  Bytes result(out, out + outSize);
  free(out);
  return result;
}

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

std::size_t FindMarker(const Bytes& jpeg, int code) {
  for (std::size_t i = 0; i + 1 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == code) return i;
  }
  return kNotFound;
}

void PutBigEndian16(Bytes& bytes, std::size_t at, unsigned value) {
  bytes.at(at) = static_cast<std::uint8_t>(value >> 8);
  bytes.at(at + 1) = static_cast<std::uint8_t>(value & 0xFF);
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

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "venule-load-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::Write(const std::string& name, const Bytes& bytes) const {
  const std::filesystem::path p = path_ / name;
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + p.string());
  return p.string();
}

}  // namespace venule::testing
