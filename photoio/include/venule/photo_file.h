// Loading a photo file, whatever it holds: one call, as libvips loads any format. The
// content decides, not the name: a JPEG goes through the JPEG image object (with its decoding
// settings and its Exif turn), a HEIF (HEIC from phones) through libheif. Plain C++, no Qt.
//
// Scope: the primary picture of the file, upright, as a 24-bit bitmap for HEIF and in the
// JPEG object's formats for JPEG. Non-goals: a HEIF's other pictures (bursts, depth maps,
// thumbnails), alpha, colour profiles, high bit depths beyond what 8 bits per channel keep.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "venule/bitmap.h"
#include "venule/jpeg_image.h"
#include "venule/orientation.h"

namespace venule {

enum class PhotoFormat { kJpeg, kHeif };

struct Photo {
  TBitmap bitmap;  // upright
  PhotoFormat format = PhotoFormat::kJpeg;
  // When the file's picture data were partly missing or corrupt and the decoder went on
  // without them (the bitmap is what the window shows): the decoder library's own words for
  // the first such loss. Empty when the picture decoded whole.
  std::string damage;
  // The part of the bitmap decoded from whole data (all of it when there was no damage).
  PixelRect intact;
};

// Called by a load with the picture's size once the file's header has been read and checked,
// before any pixel is decoded; what it throws ends the load. A caller that must set memory
// aside for the picture (venule-batch, whose jobs share one budget) waits there. The size
// is a JPEG's as stored, before its Exif turn (the same pixels either way).
using PictureSized = std::function<void(int width, int height)>;

// Reads the file whole, as the window's load command does (EFOpenError, EReadError and
// EOutOfMemory as TJPEGImage::LoadFromFile says), then decodes it: a HEIF fails with EHEIF
// ("HEIF エラー #n", n being libheif's subcode, or its code where it gives none) or
// EOutOfMemory, anything else is taken for a JPEG and fails as a JPEG does (EJPEG).
// options apply to JPEG files; sized, when given, is called as PictureSized says.
Photo LoadPhotoFile(const std::string& path, const TJPEGDefaultsRecord& options = {},
                    const PictureSized& sized = {});
// The same for bytes already in memory.
Photo LoadPhotoFromMemory(std::vector<std::uint8_t> bytes, const TJPEGDefaultsRecord& options = {},
                          const PictureSized& sized = {});

// True when the bytes start with an ISO base media file type box that libheif takes for a
// file of its own: HEIF (brands heic, heix, mif1 and their kin) or AVIF (avif, avis).
bool IsHeifOrAvif(const std::uint8_t* data, std::size_t size);

// What a file that is neither JPEG nor HEIF seems to be, from its first bytes, for messages:
// "a PNG image", "a GIF image", "text", ...; empty when nothing is recognised.
std::string ContentKind(const std::uint8_t* data, std::size_t size);

}  // namespace venule
