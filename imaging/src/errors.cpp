#include "venule/errors.h"

namespace venule::messages {

std::string NotAnInteger(const std::string& text) {
  return "''" + text + "'' は整数ではありません";
}

std::string JpegError(int code) { return "JPEG エラー #" + std::to_string(code); }

std::string CannotOpen(const std::string& absPath, const std::string& osText) {
  return "ファイル " + absPath + " は開けません。 " + osText + " ";
}

std::string CannotCreate(const std::string& absPath, const std::string& osText) {
  return "ファイル \"" + absPath + "\" を作成できません。" + osText;
}

}  // namespace venule::messages
