#include "contact_sheet.h"

#include <png.h>

#include <algorithm>
#include <stdexcept>

namespace venule::phantom {

ContactSheet::ContactSheet(int columns, int tileWidth, int tileHeight)
    : columns_(columns), tileW_(tileWidth), tileH_(tileHeight) {}

void ContactSheet::Add(const TBitmap& picture) {
  if (column_ == 0) ++rows_;
  tiles_.resize(static_cast<std::size_t>(rows_ * columns_));
  std::vector<std::uint8_t>& tile =
      tiles_[static_cast<std::size_t>((rows_ - 1) * columns_ + column_)];
  tile.assign(static_cast<std::size_t>(tileW_) * tileH_ * 3, 40);
  column_ = (column_ + 1) % columns_;
  if (picture.Empty()) return;
  const double scale = std::min(static_cast<double>(tileW_) / picture.Width(),
                                static_cast<double>(tileH_) / picture.Height());
  const int w = std::max(1, static_cast<int>(picture.Width() * scale));
  const int h = std::max(1, static_cast<int>(picture.Height() * scale));
  const int left = (tileW_ - w) / 2;
  const int top = (tileH_ - h) / 2;
  for (int y = 0; y < h; ++y) {
    const int sy0 = static_cast<int>(y / scale);
    const int sy1 =
        std::max(sy0 + 1, std::min(picture.Height(), static_cast<int>((y + 1) / scale)));
    for (int x = 0; x < w; ++x) {
      const int sx0 = static_cast<int>(x / scale);
      const int sx1 =
          std::max(sx0 + 1, std::min(picture.Width(), static_cast<int>((x + 1) / scale)));
      long sum[3] = {0, 0, 0};
      long n = 0;
      for (int sy = sy0; sy < sy1; ++sy) {
        for (int sx = sx0; sx < sx1; ++sx) {
          const TColor c = picture.GetPixel(sx, sy);
          sum[0] += RedOf(c);
          sum[1] += GreenOf(c);
          sum[2] += BlueOf(c);
          ++n;
        }
      }
      std::uint8_t* px = &tile[(static_cast<std::size_t>(top + y) * tileW_ + left + x) * 3];
      for (int c = 0; c < 3; ++c) px[c] = static_cast<std::uint8_t>((sum[c] + n / 2) / n);
    }
  }
}

void ContactSheet::NextRow() {
  while (column_ != 0) Add(TBitmap());
}

void ContactSheet::Write(const std::string& path) const {
  const int gap = 4;
  const int width = columns_ * (tileW_ + gap) + gap;
  const int height = rows_ * (tileH_ + gap) + gap;
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3, 255);
  for (int r = 0; r < rows_; ++r) {
    for (int c = 0; c < columns_; ++c) {
      const std::size_t index = static_cast<std::size_t>(r * columns_ + c);
      if (index >= tiles_.size() || tiles_[index].empty()) continue;
      for (int y = 0; y < tileH_; ++y) {
        std::copy_n(&tiles_[index][static_cast<std::size_t>(y) * tileW_ * 3], tileW_ * 3,
                    &rgb[(static_cast<std::size_t>(gap + r * (tileH_ + gap) + y) * width + gap +
                          c * (tileW_ + gap)) *
                         3]);
      }
    }
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGB;
  if (png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr) == 0) {
    const std::string why = image.message;
    png_image_free(&image);
    throw std::runtime_error(path + ": " + why);
  }
}

}  // namespace venule::phantom
