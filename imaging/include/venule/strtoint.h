// Conversion of a text field's whole text to a signed 32-bit integer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace venule {

// Leading U+0020 blanks, an optional sign directly before the numeral, then a decimal
// numeral (-2147483648..2147483647) or a hexadecimal one with "$", "x", "X", "0x" or "0X"
// (at most FFFFFFFF, taken as a 32-bit pattern and negated with wrap-around after "-").
// Nothing may follow. Returns nullopt for anything else.
std::optional<std::int32_t> TryStrToInt(const std::string& text);

// As TryStrToInt, but throws EConvertError "''<text>'' は整数ではありません".
std::int32_t StrToInt(const std::string& text);

}  // namespace venule
