// What venule-batch says about a photo it could not read, or read only in part: the part of
// a message after "venule-batch: NAME: ", in one style and in English. The window keeps its
// own texts ("JPEG エラー #53"); these say what the file is and what went wrong with it.
#pragma once

#include <exception>
#include <filesystem>
#include <optional>
#include <string>

#include "venule/orientation.h"

namespace venule::batch {

// Why loading input failed, from the failure the load threw (any exception). For a file
// that is not a JPEG at all, its first bytes are read again to say what it is.
std::string LoadFailureText(const std::exception& failure, const std::filesystem::path& input);

// A photo written although its data were partly missing or corrupt: the decoder library's
// own words, and how much of the width x height picture decoded whole where the decoder
// tells (libjpeg does, libde265 does not).
std::string DamageText(const std::string& libraryWords, const std::optional<PixelRect>& intact,
                       int width, int height);

}  // namespace venule::batch
