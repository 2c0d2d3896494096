#include "names.h"

#include <locale.h>
#include <wctype.h>

#include <cstdio>

namespace venule::batch {

namespace {

// Length of the valid UTF-8 sequence at s[i] (overlong forms, surrogates and values past
// U+10FFFF are not valid), with its code point; 0 when the byte there starts none.
std::size_t Utf8Length(std::string_view s, std::size_t i, char32_t& cp) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  std::size_t n = 0;
  char32_t min = 0;
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  } else if ((b0 & 0xE0) == 0xC0) {
    n = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

// Printable as the C library's UTF-8 locale says (so U+0085 and other C1 controls are
// not); ASCII's printable range alone when that locale is missing.
bool Printable(char32_t cp) {
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (utf8 == static_cast<locale_t>(0)) return cp >= 0x20 && cp < 0x7F;
  return iswprint_l(static_cast<wint_t>(cp), utf8) != 0;
}

// One character, or one byte that is not part of valid UTF-8.
struct Unit {
  std::string_view bytes;
  char32_t cp = 0;
  bool printable = false;
};

template <typename F>
void ForEachUnit(std::string_view s, F&& f) {
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    const std::size_t n = Utf8Length(s, i, cp);
    Unit u;
    u.bytes = s.substr(i, n == 0 ? 1 : n);
    u.cp = cp;
    u.printable = n != 0 && Printable(cp);
    f(u);
    i += u.bytes.size();
  }
}

// The escapes of ANSI-C quoting for an unprintable unit, byte by byte.
std::string Escaped(std::string_view bytes) {
  static constexpr std::string_view kNamed = "\a\b\f\n\r\t\v";
  static constexpr std::string_view kLetters = "abfnrtv";
  std::string out;
  for (const char ch : bytes) {
    char buf[5] = {'\\', 0, 0, 0, 0};
    if (const std::size_t k = kNamed.find(ch); ch != 0 && k != std::string_view::npos) {
      buf[1] = kLetters[k];
    } else {
      std::snprintf(buf + 1, sizeof buf - 1, "%03o",
                    static_cast<unsigned>(static_cast<unsigned char>(ch)));
    }
    out.append(buf);
  }
  return out;
}

// Printable characters that a shell would take as more than a letter of a word.
bool ShellSpecial(char32_t cp, bool first) {
  if (cp == '#' || cp == '~') return first;
  return cp < 0x80 && std::string_view(" !\"$&'()*;<=>?[\\^`|").find(static_cast<char>(cp)) !=
                          std::string_view::npos;
}

// Characters that keep their meaning inside double quotes.
bool SpecialInDoubleQuotes(char32_t cp) {
  return cp < 0x80 &&
         std::string_view("\"$`\\!").find(static_cast<char>(cp)) != std::string_view::npos;
}

}  // namespace

std::string ShellQuote(std::string_view name) {
  if (name.empty()) return "''";
  bool special = false, unprintable = false, singleQuote = false, doubleTrouble = false;
  bool first = true;
  ForEachUnit(name, [&](const Unit& u) {
    unprintable |= !u.printable;
    special |= u.printable && ShellSpecial(u.cp, first);
    singleQuote |= u.printable && u.cp == '\'';
    doubleTrouble |= u.printable && SpecialInDoubleQuotes(u.cp);
    first = false;
  });
  if (!special && !unprintable) return std::string(name);
  if (!unprintable && singleQuote && !doubleTrouble) {
    std::string out(1, '"');
    out.append(name);
    out += '"';
    return out;
  }

  std::string out = "'";
  bool inEscape = false;  // inside a $'...' run of escapes
  ForEachUnit(name, [&](const Unit& u) {
    if (!u.printable) {
      if (!inEscape) out += "'$'";
      inEscape = true;
      out += Escaped(u.bytes);
      return;
    }
    if (inEscape) out += "''";  // closes the escapes, opens plain quoting again
    inEscape = false;
    out += u.cp == '\'' ? std::string("'\\''") : std::string(u.bytes);
  });
  out += "'";
  return out;
}

std::string OneLine(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  ForEachUnit(text,
              [&](const Unit& u) { out += u.printable ? std::string(u.bytes) : Escaped(u.bytes); });
  return out;
}

}  // namespace venule::batch
