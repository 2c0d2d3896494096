/*
 * Reads a 32-bit signed integer from text: leading spaces, an optional sign, then decimal digits,
 * or hex digits after "$", "x" or "0x". TryStrToInt gives nullopt for anything else, trailing
 * spaces included, and StrToInt turns that into an EConvertError.
 */
#include "venule/strtoint.h"

#include <cstddef>

#include "venule/errors.h"

namespace venule {

namespace {

int HexDigit(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::int32_t> TryStrToInt(const std::string& text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n && text[i] == ' ') ++i;
  bool negative = false;
  if (i < n && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  bool hex = false;
  if (i < n && text[i] == '$') {
    hex = true;
    ++i;
  } else if (i < n && (text[i] == 'x' || text[i] == 'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  if (i == n) return std::nullopt;  // nothing, a sign alone or a prefix alone

  std::uint64_t value = 0;
  if (hex) {
    for (; i < n; ++i) {
      const int d = HexDigit(text[i]);
      if (d < 0) return std::nullopt;
      value = value * 16 + static_cast<std::uint64_t>(d);
      // Checked after each digit, so the value stays far inside 64 bits. Any 32-bit pattern
      // passes, so "$FFFFFFFF" reads as -1.
      if (value > 0xFFFFFFFFull) return std::nullopt;
    }
    std::uint32_t bits = static_cast<std::uint32_t>(value);
    if (negative) bits = 0u - bits;
    return static_cast<std::int32_t>(bits);
  }
  for (; i < n; ++i) {
    const char ch = text[i];
    if (ch < '0' || ch > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(ch - '0');
    if (value > 2147483648ull) return std::nullopt;
  }
  // Negated in unsigned arithmetic: 2147483648 becomes 0x80000000, the int32 minimum, with no
  // signed overflow.
  if (negative) return static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(value));
  if (value > 2147483647ull) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

std::int32_t StrToInt(const std::string& text) {
  const auto v = TryStrToInt(text);
  if (!v) throw EConvertError(messages::NotAnInteger(text));
  return *v;
}

}  // namespace venule
