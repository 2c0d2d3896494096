#include "heif_fixtures.h"

#include <libheif/heif.h>
#include <png.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

namespace venule::test {

namespace {

// Built piece by piece: GCC 12 takes some string concatenations for overlapping copies.
std::string Quoted(const std::string& s) {
  std::string out;
  out.push_back('\'');
  for (const char c : s) {
    if (c == '\'') {
      out.append("'\\''");
    } else {
      out.push_back(c);
    }
  }
  out.push_back('\'');
  return out;
}

void Run(std::string command) {
  command.append(" >/dev/null 2>&1");
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

void Check(const heif_error& e, const char* what) {
  if (e.code != heif_error_Ok) throw std::runtime_error(std::string(what) + ": " + e.message);
}

// libheif's writer callback, appending to a byte vector.
heif_error Append(heif_context*, const void* data, size_t size, void* userdata) {
  auto* out = static_cast<Bytes*>(userdata);
  const auto* p = static_cast<const std::uint8_t*>(data);
  out->insert(out->end(), p, p + size);
  return {heif_error_Ok, heif_suberror_Unspecified, "Success"};
}

heif_image* ToHeifImage(const TBitmap& b) {
  heif_image* image = nullptr;
  Check(heif_image_create(b.Width(), b.Height(), heif_colorspace_RGB, heif_chroma_interleaved_RGB,
                          &image),
        "heif_image_create");
  Check(heif_image_add_plane(image, heif_channel_interleaved, b.Width(), b.Height(), 8),
        "heif_image_add_plane");
  int stride = 0;
  std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
  for (int y = 0; y < b.Height(); ++y) {
    std::uint8_t* p = plane + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
    for (int x = 0; x < b.Width(); ++x, p += 3) {
      const TColor c = b.GetPixel(x, y);
      p[0] = static_cast<std::uint8_t>(RedOf(c));
      p[1] = static_cast<std::uint8_t>(GreenOf(c));
      p[2] = static_cast<std::uint8_t>(BlueOf(c));
    }
  }
  return image;
}

// x265 encodes with a pool of its own threads, which hand work over through its own
// atomics: ThreadSanitizer, which cannot see those in the uninstrumented library, reports
// them as races (CUData::initCTU). The fixtures are a few small pictures; one thread
// encodes them as well, and the same way every time.
void SingleThreaded(heif_encoder* encoder) {
  if (std::string(heif_encoder_get_name(encoder)).find("x265") == std::string::npos) return;
  Check(heif_encoder_set_parameter_string(encoder, "x265:pools", "none"), "x265 pools");
  Check(heif_encoder_set_parameter_string(encoder, "x265:frame-threads", "1"),
        "x265 frame threads");
}

}  // namespace

TBitmap AsymmetricPicture(int width, int height) {
  TBitmap b(width, height, TPixelFormat::pf24bit);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const bool corner = x < width / 4 && y < height / 4;
      b.SetPixel(x, y,
                 corner ? RGBColor(240, 20, 20)
                        : RGBColor((x * 5) & 0xFF, (y * 7) & 0xFF, (100 + x + y) & 0xFF));
    }
  }
  return b;
}

void WritePng(const TBitmap& bitmap, const std::string& path) {
  Bytes rgb;
  for (int y = 0; y < bitmap.Height(); ++y) {
    for (int x = 0; x < bitmap.Width(); ++x) {
      const TColor c = bitmap.GetPixel(x, y);
      rgb.insert(rgb.end(),
                 {static_cast<std::uint8_t>(RedOf(c)), static_cast<std::uint8_t>(GreenOf(c)),
                  static_cast<std::uint8_t>(BlueOf(c))});
    }
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(bitmap.Width());
  image.height = static_cast<png_uint_32>(bitmap.Height());
  image.format = PNG_FORMAT_RGB;
  if (png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr) == 0) {
    throw std::runtime_error("cannot write " + path + ": " + image.message);
  }
}

TBitmap ReadPng(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
    throw std::runtime_error("cannot read " + path + ": " + image.message);
  }
  image.format = PNG_FORMAT_RGB;
  Bytes rgb(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr) == 0) {
    throw std::runtime_error("cannot decode " + path + ": " + image.message);
  }
  const int width = static_cast<int>(image.width);
  const int height = static_cast<int>(image.height);
  TBitmap b(width, height, TPixelFormat::pf24bit);
  const std::uint8_t* p = rgb.data();
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x, p += 3) b.SetPixel(x, y, RGBColor(p[0], p[1], p[2]));
  }
  return b;
}

std::string HeifEnc(const TBitmap& picture, const TempDir& dir, const std::string& name,
                    const std::vector<std::string>& arguments) {
  const std::string png = (dir / (name + ".png")).string();
  const std::string out = (dir / name).string();
  WritePng(picture, png);
  std::string command = "heif-enc";
  for (const std::string& a : arguments) command.append(" ").append(Quoted(a));
  command.append(" -o ").append(Quoted(out)).append(" ").append(Quoted(png));
  Run(command);
  return out;
}

TBitmap HeifConvert(const std::string& heifPath, const TempDir& dir, int picture) {
  const std::string png = (dir / "heif-convert.png").string();
  Run("heif-convert --quiet " + Quoted(heifPath) + " " + Quoted(png));
  if (picture == 0) return ReadPng(png);
  return ReadPng((dir / ("heif-convert-" + std::to_string(picture) + ".png")).string());
}

Bytes EncodeHeif(const HeifRecipe& recipe) {
  const std::unique_ptr<heif_context, void (*)(heif_context*)> context(heif_context_alloc(),
                                                                       heif_context_free);
  heif_encoder* raw = nullptr;
  Check(heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &raw),
        "no HEVC encoder");
  const std::unique_ptr<heif_encoder, void (*)(heif_encoder*)> encoder(raw, heif_encoder_release);
  Check(heif_encoder_set_lossy_quality(encoder.get(), recipe.quality), "quality");
  SingleThreaded(encoder.get());
  const std::unique_ptr<heif_encoding_options, void (*)(heif_encoding_options*)> options(
      heif_encoding_options_alloc(), heif_encoding_options_free);
  options->image_orientation = static_cast<heif_orientation>(recipe.orientation);
  for (std::size_t i = 0; i < recipe.pictures.size(); ++i) {
    const std::unique_ptr<heif_image, void (*)(const heif_image*)> image(
        ToHeifImage(recipe.pictures[i]), heif_image_release);
    heif_image_handle* handle = nullptr;
    Check(heif_context_encode_image(context.get(), image.get(), encoder.get(), options.get(),
                                    &handle),
          "encoding");
    const std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle*)> owned(
        handle, heif_image_handle_release);
    if (static_cast<int>(i) != recipe.primary) continue;
    Check(heif_context_set_primary_image(context.get(), handle), "primary");
    if (recipe.exifOrientation != 0) {
      const auto v = static_cast<std::uint8_t>(recipe.exifOrientation);
      // libheif's Exif item: four bytes of offset to the TIFF header, then the header.
      const std::uint8_t exif[] = {0,    0, 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01,
                                   0x12, 0, 3, 0, 0,   0,   1, 0,  v, 0, 0, 0, 0, 0, 0};
      Check(heif_context_add_exif_metadata(context.get(), handle, exif + 4, sizeof exif - 4),
            "Exif");
    }
  }
  Bytes out;
  heif_writer writer{};
  writer.writer_api_version = 1;
  writer.write = Append;
  Check(heif_context_write(context.get(), &writer, &out), "writing");
  return out;
}

}  // namespace venule::test
