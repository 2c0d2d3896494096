#include "heic_write.h"

#include <libheif/heif.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

namespace venule::phantom {

namespace {

template <auto Free>
struct Deleter {
  template <class T>
  void operator()(T* p) const {
    Free(p);
  }
};

void Check(const heif_error& e, const char* step) {
  if (e.code != heif_error_Ok)
    throw std::runtime_error(std::string("HEIC ") + step + ": " + e.message);
}

heif_error Append(heif_context*, const void* data, size_t size, void* userdata) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(userdata);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  out->insert(out->end(), bytes, bytes + size);
  return {heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

}  // namespace

std::vector<std::uint8_t> EncodeHeic(const TBitmap& bmp, int quality) {
  std::unique_ptr<heif_context, Deleter<heif_context_free>> context(heif_context_alloc());
  heif_encoder* raw = nullptr;
  Check(heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &raw), "encoder");
  std::unique_ptr<heif_encoder, Deleter<heif_encoder_release>> encoder(raw);
  Check(heif_encoder_set_lossy_quality(encoder.get(), quality), "quality");
  heif_image* rawImage = nullptr;
  Check(heif_image_create(bmp.Width(), bmp.Height(), heif_colorspace_RGB,
                          heif_chroma_interleaved_RGB, &rawImage),
        "picture");
  std::unique_ptr<heif_image, Deleter<heif_image_release>> image(rawImage);
  Check(heif_image_add_plane(image.get(), heif_channel_interleaved, bmp.Width(), bmp.Height(), 8),
        "plane");
  int stride = 0;
  std::uint8_t* plane = heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
  for (int y = 0; y < bmp.Height(); ++y) {
    for (int x = 0; x < bmp.Width(); ++x) {
      const TColor c = bmp.GetPixel(x, y);
      std::uint8_t* px = plane + static_cast<std::ptrdiff_t>(y) * stride + 3 * x;
      px[0] = static_cast<std::uint8_t>(RedOf(c));
      px[1] = static_cast<std::uint8_t>(GreenOf(c));
      px[2] = static_cast<std::uint8_t>(BlueOf(c));
    }
  }
  Check(heif_context_encode_image(context.get(), image.get(), encoder.get(), nullptr, nullptr),
        "encoding");
  std::vector<std::uint8_t> out;
  heif_writer writer{};
  writer.writer_api_version = 1;
  writer.write = Append;
  Check(heif_context_write(context.get(), &writer, &out), "writing");
  return out;
}

}  // namespace venule::phantom
