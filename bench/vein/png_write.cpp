#include "png_write.h"

#include <png.h>

#include <stdexcept>

namespace venule::phantom {

namespace {

void Write(const std::string& path, int width, int height, png_uint_32 format, const void* data) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = format;
  // The simplified API takes 16-bit samples in the machine's order and writes them linear,
  // that is, as they are: no gamma is applied to a linear format.
  if (png_image_write_to_file(&image, path.c_str(), 0, data, 0, nullptr) == 0) {
    const std::string why = image.message;
    png_image_free(&image);
    throw std::runtime_error(path + ": " + why);
  }
}

void CheckSize(const std::string& path, int width, int height, std::size_t size) {
  if (width <= 0 || height <= 0 || size != static_cast<std::size_t>(width) * height)
    throw std::runtime_error(path + ": the values do not fill the picture");
}

}  // namespace

void WriteGrey8Png(const std::string& path, int width, int height,
                   const std::vector<std::uint8_t>& values) {
  CheckSize(path, width, height, values.size());
  Write(path, width, height, PNG_FORMAT_GRAY, values.data());
}

void WriteGrey16Png(const std::string& path, int width, int height,
                    const std::vector<std::uint16_t>& values) {
  CheckSize(path, width, height, values.size());
  Write(path, width, height, PNG_FORMAT_LINEAR_Y, values.data());
}

}  // namespace venule::phantom
