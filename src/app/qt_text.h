#pragma once
// The border between the program's GBK texts and Qt's UTF-16 strings.

#include <QString>
#include <string>
#include <string_view>

namespace morwent {

QString to_qstring(std::string_view gbk_text);
std::string from_qstring(const QString& text);  // GBK; unrepresentable characters replaced

}  // namespace morwent
