// Grey PNG files of 8 or 16 bits, for the phantoms' masks and the methods' values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace venule::phantom {

// Throws std::runtime_error with libpng's words when the file cannot be written.
void WriteGrey8Png(const std::string& path, int width, int height,
                   const std::vector<std::uint8_t>& values);
void WriteGrey16Png(const std::string& path, int width, int height,
                    const std::vector<std::uint16_t>& values);

}  // namespace venule::phantom
