// Cheaper exact forms of the detection's byte tables. Each candidate is checked entry by
// entry against the table, so a form is only ever used where it gives the table's bytes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <numeric>
#include <optional>

#include "detection_rows.h"

namespace venule::rows {

namespace {

constexpr std::int64_t kInt16Min = -32768;
constexpr std::int64_t kInt16Max = 32767;

template <typename Form>
bool Reproduces(const ByteMap& map, const Form& f) {
  for (std::size_t v = 0; v < map.table.size(); ++v) {
    if (Apply(f, static_cast<std::uint8_t>(v)) != map.table[v]) return false;
  }
  return true;
}

// The offset a table would have: a constant, or the shift of an entry that no clamp
// reached.
std::optional<Offset> OffsetCandidate(const ByteMap& map) {
  const auto& t = map.table;
  if (std::all_of(t.begin(), t.end(), [&](std::uint8_t e) { return e == t[0]; })) {
    // Up to 255 whatever v is, then down to the constant.
    return Offset{255, static_cast<std::uint8_t>(255 - t[0])};
  }
  for (std::size_t v = 0; v < t.size(); ++v) {
    if (t[v] == 0 || t[v] == 255) continue;
    const int shift = t[v] - static_cast<int>(v);
    return Offset{static_cast<std::uint8_t>(std::max(shift, 0)),
                  static_cast<std::uint8_t>(std::max(-shift, 0))};
  }
  return std::nullopt;
}

// The v in 0..255 for which k * v + b lies in the signed 16-bit range, as [lo, hi].
std::optional<std::pair<int, int>> Int16Range(std::int64_t k, std::int64_t b) {
  int lo = 256;
  int hi = -1;
  for (int v = 0; v < 256; ++v) {
    const std::int64_t t = k * v + b;
    if (t < kInt16Min || t > kInt16Max) continue;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  if (lo > hi) return std::nullopt;
  return std::make_pair(lo, hi);
}

}  // namespace

std::uint8_t Apply(const Offset& f, std::uint8_t v) {
  const int up = std::min(v + f.up, 255);
  return static_cast<std::uint8_t>(std::max(up - f.down, 0));
}

std::uint8_t Apply(const Line& f, std::uint8_t v) {
  const std::uint32_t m = std::clamp(v, f.lo, f.hi);
  const auto t = static_cast<std::int16_t>(static_cast<std::uint16_t>(m * f.mul + f.add));
  int q = t >> f.shift;
  const int below = (1 << f.shift) - 1;
  if (f.halvesToEven && (t & below) == 0) q &= ~1;
  return static_cast<std::uint8_t>(std::clamp(q, 0, 255));
}

std::optional<Line> EmphasisLine(std::int32_t a, std::int32_t c) {
  // level(m) = a * (2m - c) / 2000 rounded half to even: as k * m + b over a denominator,
  // all three reduced by their common divisor.
  std::int64_t k = 2 * std::int64_t{a};
  std::int64_t b = -std::int64_t{a} * c;
  std::int64_t den = 2000;
  const std::int64_t g = std::gcd(std::gcd(k, b), den);
  k /= g;
  b /= g;
  den /= g;
  // Shifts divide only by powers of two.
  if ((den & (den - 1)) != 0) return std::nullopt;
  Line line;
  while ((std::int64_t{1} << line.shift) < den) ++line.shift;
  // Rounding to nearest: half the denominator added before the shift; a result whose
  // shifted-out bits are then all zero was exactly halfway.
  if (line.shift > 0) {
    b += den / 2;
    line.halvesToEven = true;
  }
  // Outside the range the level is already clamped, to 0 on one side and 255 on the
  // other; checked with the rest against the table.
  const auto range = Int16Range(k, b);
  if (!range) return std::nullopt;
  line.lo = static_cast<std::uint8_t>(range->first);
  line.hi = static_cast<std::uint8_t>(range->second);
  // Only the low 16 bits take part in 16-bit lanes.
  line.mul = static_cast<std::uint16_t>(static_cast<std::uint64_t>(k) & 0xFFFF);
  line.add = static_cast<std::uint16_t>(static_cast<std::uint64_t>(b) & 0xFFFF);
  return line;
}

void ChooseForm(ByteMap& map, const std::optional<Line>& line) {
  const std::optional<Offset> offset = OffsetCandidate(map);
  if (offset && Reproduces(map, *offset)) {
    map.form = ByteMap::Form::kOffset;
    map.offset = *offset;
  } else if (line && Reproduces(map, *line)) {
    map.form = ByteMap::Form::kLine;
    map.line = *line;
  } else {
    map.form = ByteMap::Form::kTable;
  }
}

}  // namespace venule::rows
