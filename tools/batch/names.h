// File names and messages made safe for a terminal and for one-line-per-message logs.
#pragma once

#include <string>
#include <string_view>

namespace venule::batch {

// name as GNU ls shows it in its shell-escape style: plain when every character is printable
// and none means anything to a shell; otherwise single-quoted (or double-quoted when the
// only trouble is a single quote), with every unprintable character and every byte that is
// not part of valid UTF-8 written as $'\ooo' (or $'\n' and its kin). Pasted into a shell,
// the result gives back exactly the bytes of name.
std::string ShellQuote(std::string_view name);

// text with every unprintable character and invalid UTF-8 byte written as a backslash
// escape (\n, \t, ..., otherwise \ooo in octal), so that it is one line that sends the
// terminal nothing but printable characters.
std::string OneLine(std::string_view text);

}  // namespace venule::batch
