#include "hevc_decoder.h"

#include <libde265/de265.h>
#include <libheif/heif_plugin.h>

#include <cstring>

namespace venule::photoio {

namespace {

// Tiles are decoded on the thread that asked for the picture (the context gets no decoding
// threads), so the record of one load is that thread's.
thread_local std::string t_damage;

const char kNoText[] = "";
const char kSuccessText[] = "Success";

heif_error Ok() { return {heif_error_Ok, heif_suberror_Unspecified, kSuccessText}; }
heif_error PluginError(heif_suberror_code subcode) {
  return {heif_error_Decoder_plugin_error, subcode, kNoText};
}

// Only what libde265 says about the data counts: its notes on threading are no damage.
void Note(de265_error said) {
  if (said == DE265_OK || said == DE265_ERROR_WAITING_FOR_INPUT_DATA ||
      said == DE265_WARNING_NO_WPP_CANNOT_USE_MULTITHREADING ||
      said == DE265_WARNING_NUMBER_OF_THREADS_LIMITED_TO_MAXIMUM) {
    return;
  }
  if (t_damage.empty()) t_damage = std::string("libde265: ") + de265_get_error_text(said);
}

const char* Name() { return "libde265, its warnings kept"; }

// libheif's libde265 plugin gives 100 to HEVC; the higher priority wins.
int Supports(heif_compression_format format) { return format == heif_compression_HEVC ? 200 : 0; }

heif_error NewDecoder(void** decoder) {
  de265_decoder_context* context = de265_new_decoder();
  if (context == nullptr)
    return {heif_error_Memory_allocation_error, heif_suberror_Unspecified, kNoText};
  *decoder = context;
  return Ok();
}

void FreeDecoder(void* decoder) {
  (void)de265_free_decoder(static_cast<de265_decoder_context*>(decoder));
}

// libheif hands the parameter sets and the coded picture as NAL units, each after a 4-byte
// size; a size that runs past the data is the end of the data.
heif_error PushData(void* decoder, const void* data, size_t size) {
  auto* context = static_cast<de265_decoder_context*>(decoder);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  for (std::size_t at = 0; at < size;) {
    if (size - at < 4) return PluginError(heif_suberror_End_of_data);
    const std::size_t nal = (std::size_t{bytes[at]} << 24) | (std::size_t{bytes[at + 1]} << 16) |
                            (std::size_t{bytes[at + 2]} << 8) | bytes[at + 3];
    at += 4;
    if (nal > size - at) return PluginError(heif_suberror_End_of_data);
    Note(de265_push_NAL(context, bytes + at, static_cast<int>(nal), 0, nullptr));
    at += nal;
  }
  return Ok();
}

// The decoded planes into a heif_image, as libheif's own plugin copies them.
heif_error ToHeifImage(const de265_image* decoded, heif_image** out) {
  const de265_chroma chroma = de265_get_chroma_format(decoded);
  const bool mono = chroma == de265_chroma_mono;
  heif_image* image = nullptr;
  heif_error err =
      heif_image_create(de265_get_image_width(decoded, 0), de265_get_image_height(decoded, 0),
                        mono ? heif_colorspace_monochrome : heif_colorspace_YCbCr,
                        static_cast<heif_chroma>(chroma), &image);
  if (err.code != heif_error_Ok) return err;
  const heif_channel planes[3] = {heif_channel_Y, heif_channel_Cb, heif_channel_Cr};
  for (int c = 0; c < (mono ? 1 : 3); ++c) {
    const int bits = de265_get_bits_per_pixel(decoded, c);
    const int w = de265_get_image_width(decoded, c);
    const int h = de265_get_image_height(decoded, c);
    int stride = 0;
    const std::uint8_t* src = de265_get_image_plane(decoded, c, &stride);
    err = w > 0 && h > 0 ? heif_image_add_plane(image, planes[c], w, h, bits)
                         : PluginError(heif_suberror_Invalid_image_size);
    if (err.code != heif_error_Ok) {
      heif_image_release(image);
      return err;
    }
    int dstStride = 0;
    std::uint8_t* dst = heif_image_get_plane(image, planes[c], &dstStride);
    const auto rowBytes = static_cast<std::size_t>(w) * static_cast<std::size_t>((bits + 7) / 8);
    for (int y = 0; y < h; ++y) {
      std::memcpy(dst + static_cast<std::ptrdiff_t>(y) * dstStride,
                  src + static_cast<std::ptrdiff_t>(y) * stride, rowBytes);
    }
  }
  *out = image;
  return Ok();
}

// The stream's colour description, which libheif's own plugin also hands on.
void SetColourProfile(const de265_image* decoded, heif_image* image) {
  heif_color_profile_nclx* nclx = heif_nclx_color_profile_alloc();
  if (nclx == nullptr) return;
  (void)heif_nclx_color_profile_set_color_primaries(
      nclx, static_cast<std::uint16_t>(de265_get_image_colour_primaries(decoded)));
  (void)heif_nclx_color_profile_set_transfer_characteristics(
      nclx, static_cast<std::uint16_t>(de265_get_image_transfer_characteristics(decoded)));
  (void)heif_nclx_color_profile_set_matrix_coefficients(
      nclx, static_cast<std::uint16_t>(de265_get_image_matrix_coefficients(decoded)));
  nclx->full_range_flag = static_cast<std::uint8_t>(de265_get_image_full_range_flag(decoded));
  (void)heif_image_set_nclx_color_profile(image, nclx);
  heif_nclx_color_profile_free(nclx);
}

// Decodes every picture the data hold and keeps the last, as libheif's plugin does, noting
// each error and warning libde265 gives on the way.
heif_error DecodeImage(void* decoder, heif_image** out) {
  auto* context = static_cast<de265_decoder_context*>(decoder);
  *out = nullptr;
  Note(de265_flush_data(context));
  int more = 0;
  do {
    more = 0;
    const de265_error said = de265_decode(context, &more);
    Note(said);
    if (said != DE265_OK) break;
    if (const de265_image* decoded = de265_get_next_picture(context)) {
      if (*out != nullptr) heif_image_release(*out);
      *out = nullptr;
      if (const heif_error err = ToHeifImage(decoded, out); err.code != heif_error_Ok) return err;
      SetColourProfile(decoded, *out);
      de265_release_next_picture(context);
    }
  } while (more != 0);
  for (de265_error w = de265_get_warning(context); w != DE265_OK; w = de265_get_warning(context)) {
    Note(w);
  }
  return *out != nullptr ? Ok() : PluginError(heif_suberror_Unspecified);
}

const heif_decoder_plugin kPlugin = {1,           Name,       nullptr,     nullptr,
                                     Supports,    NewDecoder, FreeDecoder, PushData,
                                     DecodeImage, nullptr,    nullptr};

}  // namespace

void UseListeningHevcDecoder(heif_context* context) {
  (void)heif_register_decoder(context, &kPlugin);
}

std::string TakeHevcDamage() {
  std::string said;
  said.swap(t_damage);
  return said;
}

}  // namespace venule::photoio
