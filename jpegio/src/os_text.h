// How file names and operating-system errors appear inside our messages; shared by the
// reading and the writing side so that both say it the same way.
#pragma once

#include <string>

namespace venule::jpegio {

// The file name as the user is told it: absolute, with "." and ".." resolved by text only
// (symbolic links stay as typed). The name as given when no absolute form can be had.
std::string ExpandFileName(const std::string& path);

// The system's text for an error code, without the trailing blanks, control characters and
// full stops that would sit oddly inside our sentence.
std::string OsErrorText(int code);

}  // namespace venule::jpegio
