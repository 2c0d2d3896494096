// The HEVC decoder libheif is given: libde265, as libheif's own plugin drives it, but one
// that listens to what libde265 says about the stream. libheif 1.15's plugin drops
// libde265's warnings and stops on its decode errors without a word, so a coded picture
// full of garbage came out as a plain success.
#pragma once

#include <libheif/heif.h>

#include <string>

namespace venule::photoio {

// Registers the decoder with the context; it wins over libheif's own for HEVC.
void UseListeningHevcDecoder(heif_context* context);

// What libde265 said while it decoded pictures on this thread since the last call: its first
// warning or error, in its own words; empty when it said nothing. Clears the record.
std::string TakeHevcDamage();

}  // namespace venule::photoio
