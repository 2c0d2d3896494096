#include "os_text.h"

#include <filesystem>
#include <system_error>

namespace venule::jpegio {

std::string ExpandFileName(const std::string& path) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(path, ec);
  if (ec) return path;
  return p.lexically_normal().string();
}

std::string OsErrorText(int code) {
  std::string text = std::generic_category().message(code);
  while (!text.empty()) {
    const auto c = static_cast<unsigned char>(text.back());
    if (c > ' ' && c != '.') break;
    text.pop_back();
  }
  return text;
}

}  // namespace venule::jpegio
