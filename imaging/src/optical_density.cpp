#include "optical_density.h"

#include <algorithm>
#include <cmath>

namespace venule::emphasis {

double SrgbDecode(double v) {
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

const std::array<double, 256>& DensityOfLevel() {
  static const std::array<double, 256> table = [] {
    std::array<double, 256> t{};
    const double floor = SrgbDecode(0.5 / 255);
    for (std::size_t v = 0; v < t.size(); ++v)
      t[v] = -std::log(std::max(floor, SrgbDecode(static_cast<double>(v) / 255.0)));
    return t;
  }();
  return table;
}

}  // namespace venule::emphasis
