#include "venule/jpeg_image.h"

#include "venule/errors.h"

namespace venule {

TJPEGDefaultsRecord JPEGDefaults;

TJPEGImage::TJPEGImage()
    : CompressionQuality(JPEGDefaults.CompressionQuality),
      Grayscale(JPEGDefaults.Grayscale),
      Performance(JPEGDefaults.Performance),
      PixelFormat(JPEGDefaults.PixelFormat),
      ProgressiveDisplay(JPEGDefaults.ProgressiveDisplay),
      ProgressiveEncoding(JPEGDefaults.ProgressiveEncoding),
      Scale(JPEGDefaults.Scale),
      Smoothing(JPEGDefaults.Smoothing),
      data_(std::make_shared<TJPEGData>()) {}

}  // namespace venule
