// A grid of small pictures written as one PNG, to look at what the methods make.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "venule/bitmap.h"

namespace venule::phantom {

class ContactSheet {
 public:
  ContactSheet(int columns, int tileWidth, int tileHeight);
  // Adds the picture at the next free place, reduced (area averages) or enlarged to fit the
  // tile, centred on a dark grey ground.
  void Add(const TBitmap& picture);
  void NextRow();
  // Throws std::runtime_error with libpng's message when the file cannot be written.
  void Write(const std::string& path) const;

 private:
  int columns_;
  int tileW_;
  int tileH_;
  int rows_ = 0;
  int column_ = 0;
  std::vector<std::vector<std::uint8_t>> tiles_;  // one RGB tile per place, row by row
};

}  // namespace venule::phantom
