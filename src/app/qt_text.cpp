/*
 * Converts between GBK byte strings and QString by way of little-endian UTF-16 bytes from the
 * code-page helpers.
 */
#include "app/qt_text.h"

#include "util/code_page.h"

namespace morwent {

QString to_qstring(std::string_view gbk_text) {
  std::string utf16 = text_to_utf16(gbk_text);  // little-endian units, zero-terminated
  QString result;
  result.reserve(static_cast<qsizetype>(utf16.size() / 2));
  // Builds each unit from a low and a high byte and stops at the first zero unit, the terminator;
  // an odd last byte is ignored.
  for (std::size_t i = 0; i + 1 < utf16.size(); i += 2) {
    auto unit = static_cast<char16_t>(static_cast<unsigned char>(utf16[i]) |
                                      (static_cast<unsigned char>(utf16[i + 1]) << 8));
    if (unit == 0) break;
    result.append(QChar(unit));
  }
  return result;
}

std::string from_qstring(const QString& text) {
  std::string utf16;
  // Two bytes per UTF-16 unit, low byte first, as utf16_to_text is given them.
  utf16.reserve(static_cast<std::size_t>(text.size()) * 2);
  for (QChar c : text) {
    char16_t unit = c.unicode();
    utf16.push_back(static_cast<char>(unit & 0xff));
    utf16.push_back(static_cast<char>(unit >> 8));
  }
  std::string result = utf16_to_text(utf16, kCodePageGbk);
  while (!result.empty() && result.back() == '\0') result.pop_back();
  return result;
}

}  // namespace morwent
