// Writes a photograph-like colour picture as binary PPM to stdout, for the batch benchmark:
// skin-coloured gradients, darker bluish veins and sensor-like noise, so JPEG files of it
// have the size and the decoding cost of real photos.
//   venule-bench-photo WIDTH HEIGHT SEED > picture.ppm
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

int main(int argc, char* argv[]) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: venule-bench-photo WIDTH HEIGHT SEED > picture.ppm\n");
    return 2;
  }
  const int w = std::atoi(argv[1]);
  const int h = std::atoi(argv[2]);
  const unsigned seed = static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10));
  if (w <= 0 || h <= 0) return 2;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> uni(0.0, 1.0);
  const double phase = uni(rng) * 6.28;
  const double freq = 3.0 + 4.0 * uni(rng);
  std::printf("P6\n%d %d\n255\n", w, h);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(w) * 3);
  std::uint32_t noise = seed * 2654435761u + 1;
  auto clamp = [](double v) {
    return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : static_cast<int>(v));
  };
  for (int y = 0; y < h; ++y) {
    const double fy = static_cast<double>(y) / h;
    for (int x = 0; x < w; ++x) {
      const double fx = static_cast<double>(x) / w;
      // Veins: a few meandering lines across the picture.
      const double line = std::sin(fy * freq * 6.28 + phase + 2.0 * std::sin(fx * 9.0));
      const double vein = std::exp(-line * line * 40.0);
      const double light = 0.75 + 0.25 * std::sin(fx * 3.1 + fy * 2.3 + phase);
      noise = noise * 1664525u + 1013904223u;
      const double n = static_cast<double>((noise >> 24) & 0x1F) - 16.0;
      const std::size_t i = static_cast<std::size_t>(x) * 3;
      row[i] = clamp((225 - 60 * vein) * light + n);
      row[i + 1] = clamp((170 - 25 * vein) * light + n * 0.8);
      row[i + 2] = clamp((140 + 10 * vein) * light + n * 0.9);
    }
    std::fwrite(row.data(), 1, row.size(), stdout);
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
