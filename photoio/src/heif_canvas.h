// The canvas sizes a HEIF's grid and overlay items ask for in their own data, read from the
// file's boxes before libheif decodes anything. libheif 1.15 makes the canvas at that size
// (three planes, then the interleaved copy) and offers no call that shows it first; its only
// guard is one longest side for width and height alike, which a tall, thin picture lifts so
// far that a square canvas of that side is gigabytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace venule::photoio {

struct CanvasSize {
  std::uint32_t width;
  std::uint32_t height;
};

// Every grid ('grid') and overlay ('iovl') item's canvas, in item order; empty when the file
// has none. nullopt when the boxes cannot be read far enough to tell (a size or offset that
// runs past the data, an unknown version of a box): the caller must then assume the worst.
std::optional<std::vector<CanvasSize>> DerivedCanvases(const std::uint8_t* data, std::size_t size);

}  // namespace venule::photoio
