#include "heif_read.h"

#include <libheif/heif.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "heif_canvas.h"
#include "hevc_decoder.h"
#include "venule/errors.h"

namespace venule::photoio {

namespace {

template <auto Free>
struct Deleter {
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};
using Context = std::unique_ptr<heif_context, Deleter<heif_context_free>>;
using Handle = std::unique_ptr<heif_image_handle, Deleter<heif_image_handle_release>>;
using Image = std::unique_ptr<heif_image, Deleter<heif_image_release>>;
using Options = std::unique_ptr<heif_decoding_options, Deleter<heif_decoding_options_free>>;

// Each libheif step names itself in the exception's library text.
void Check(const heif_error& e, const char* step) {
  if (e.code == heif_error_Ok) return;
  if (e.code == heif_error_Memory_allocation_error) throw EOutOfMemory(messages::kOutOfMemory);
  const int shown = e.subcode != heif_suberror_Unspecified ? static_cast<int>(e.subcode)
                                                           : static_cast<int>(e.code);
  throw EHEIF(messages::HeifError(shown), e.code, e.subcode,
              std::string(step) + ": " + (e.message != nullptr ? e.message : ""));
}

// The size libheif reports for the picture (after its turn) must give a bitmap within the
// allocation limit before a single tile is decoded: a file of a few hundred bytes can
// declare 65500 x 65500.
void CheckDeclaredSize(const heif_image_handle* handle) {
  const int width = heif_image_handle_get_width(handle);
  const int height = heif_image_handle_get_height(handle);
  if (width <= 0 || height <= 0) {
    Check({heif_error_Invalid_input, heif_suberror_Invalid_image_size, "no picture size"},
          "reading the picture size");
  }
  const auto stride = RowStride(width, TPixelFormat::pf24bit);
  if (!stride || *stride > PixelAllocationLimit() / static_cast<std::size_t>(height)) {
    throw EOutOfMemory(messages::kOutOfMemory);
  }
}

// A grid or overlay is assembled on a canvas whose size comes from the item's own data,
// not from the size property checked above: a file of a few hundred bytes that declares
// 64 x 128 can ask for a canvas of three planes of 700 MB each. libheif 1.15 can only hold
// canvases to one longest side for width and height alike, and a side a tall, thin picture
// needs (64 x 30000) lets a square canvas of that side through, so each canvas the file's
// items ask for is read here and must fit the limit at three bytes a pixel. libheif's side
// is then lowered to what a square within the limit allows, lifted only as far as the
// declared picture and those checked canvases need, so no picture whose sizes passed is
// refused. When the boxes cannot be read that far, no canvas is allowed beyond the square.
void LimitCanvas(heif_context* context, const heif_image_handle* handle, const std::uint8_t* data,
                 std::size_t size) {
  // libheif's own longest side (heif_limits.h); it is only ever lowered.
  constexpr double kLibheifSide = 32768;
  const double limit = static_cast<double>(PixelAllocationLimit());
  double needed =
      std::max(heif_image_handle_get_width(handle), heif_image_handle_get_height(handle));
  const auto canvases = DerivedCanvases(data, size);
  for (const CanvasSize& c : canvases.value_or(std::vector<CanvasSize>{})) {
    if (3.0 * c.width * c.height > limit) throw EOutOfMemory(messages::kOutOfMemory);
    needed = std::max({needed, static_cast<double>(c.width), static_cast<double>(c.height)});
  }
  const double fits = std::floor(std::sqrt(limit / 3.0));
  // libheif refuses a side equal to its limit, hence the one past the needed side.
  const double side = std::min(kLibheifSide, canvases ? std::max(fits, needed + 1) : fits);
  heif_context_set_maximum_image_size_limit(context, static_cast<int>(side));
}

// libheif's interleaved R, G, B rows into the bitmap's B, G, R rows.
TBitmap ToBitmap(const heif_image* image) {
  const int width = heif_image_get_width(image, heif_channel_interleaved);
  const int height = heif_image_get_height(image, heif_channel_interleaved);
  int stride = 0;
  const std::uint8_t* plane =
      heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
  if (plane == nullptr || width <= 0 || height <= 0) {
    Check({heif_error_Decoder_plugin_error, heif_suberror_Unspecified, "no picture decoded"},
          "decoding the picture");
  }
  TBitmap bitmap = TBitmap::Uninitialized(width, height, TPixelFormat::pf24bit);
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* src =
        plane + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
    std::uint8_t* dst = bitmap.MutableScanLine(y);
    for (int x = 0; x < width; ++x, src += 3, dst += 3) {
      dst[0] = src[2];
      dst[1] = src[1];
      dst[2] = src[0];
    }
  }
  return bitmap;
}

std::string FirstWarning(heif_image* image) {
  heif_error warning{};
  if (heif_image_get_decoding_warnings(image, 0, &warning, 1) < 1) {
    return {};
  }
  return warning.message != nullptr && warning.message[0] != '\0' ? warning.message
                                                                  : "libheif reported a warning";
}

}  // namespace

HeifPicture DecodeHeif(const std::uint8_t* data, std::size_t size, const PictureSized& sized) {
  Context context(heif_context_alloc());
  if (!context) throw EOutOfMemory(messages::kOutOfMemory);
  // Tiles are decoded on the calling thread: the batch already runs one file per core, and
  // no thread of libheif's outlives the call.
  heif_context_set_max_decoding_threads(context.get(), 0);
  UseListeningHevcDecoder(context.get());
  (void)TakeHevcDamage();
  Check(heif_context_read_from_memory_without_copy(context.get(), data, size, nullptr),
        "reading the file's structure");
  heif_image_handle* raw = nullptr;
  Check(heif_context_get_primary_image_handle(context.get(), &raw), "finding the primary picture");
  const Handle handle(raw);
  CheckDeclaredSize(handle.get());
  LimitCanvas(context.get(), handle.get(), data, size);
  if (sized) {
    sized(heif_image_handle_get_width(handle.get()), heif_image_handle_get_height(handle.get()));
  }

  Options options(heif_decoding_options_alloc());
  if (!options) throw EOutOfMemory(messages::kOutOfMemory);
  options->ignore_transformations = 0;  // the file's turn, mirror and crop are applied
  options->convert_hdr_to_8bit = 1;
  heif_image* decoded = nullptr;
  Check(heif_decode_image(handle.get(), &decoded, heif_colorspace_RGB, heif_chroma_interleaved_RGB,
                          options.get()),
        "decoding the picture");
  const Image image(decoded);
  std::string damage = FirstWarning(image.get());
  std::string said = TakeHevcDamage();
  return {ToBitmap(image.get()), damage.empty() ? std::move(said) : std::move(damage)};
}

}  // namespace venule::photoio
