// Small JPEG files made on the spot with libjpeg, so the hostile-input tests do not depend
// on fixtures that other tests keep, plus the header surgery that turns them into bombs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace venule::reliability {

enum class JpegKind { Baseline, Progressive, Greyscale, Cmyk, Progressive444 };

const char* KindName(JpegKind kind);

// A width x height picture of smooth gradients and a few hard edges, encoded as the kind
// says (baseline 4:2:0 with a restart interval, progressive 4:2:0, one-component, Adobe
// CMYK, progressive without chroma subsampling). Quality 85.
std::vector<std::uint8_t> MakeJpeg(JpegKind kind, int width, int height);

// Offset of the first SOFn marker (FF C0 .. FF CF except C4, C8, CC), or 0 when none.
std::size_t FindFrameHeader(const std::vector<std::uint8_t>& jpeg);

// Rewrites the frame header's height and width (big-endian, after the precision byte).
void SetDeclaredSize(std::vector<std::uint8_t>& jpeg, int width, int height);

// Keeps everything up to and including the first SOS segment and drops the rest: a file
// that declares its picture but brings (almost) no data for it.
std::vector<std::uint8_t> HeadersOnly(const std::vector<std::uint8_t>& jpeg);

}  // namespace venule::reliability
