#pragma once
// The configuration server's wire texts: field splitting and the program's
// own messages. Texts are GBK.

#include <string>
#include <string_view>
#include <vector>

#include "resolve/share_line.h"

namespace morwent {

inline constexpr std::size_t kConfigRecordFields = 12;
inline constexpr std::size_t kUcBackupRecordFields = 3;

// Cuts at every "[]" that starts on a character boundary. Empty fields
// count, except an empty last piece.
std::vector<std::string> split_reply(std::string_view text);

// "lianjie[]" + access key.
std::string request_text(std::string_view access_key);
// "beiyonguc[]" + access key.
std::string backup_request_text(std::string_view access_key);
// "riji[]" + key + "[]线路N： " + resolver message + " 启动钥匙：" + start key.
std::string report_text(ShareLine line, std::string_view access_key, std::string_view resolver_message,
                        std::string_view start_key);
// The message after both share lines failed: the blocked-request advice
// when neither failure text is set, else both failure texts.
std::string both_lines_failed_text(std::string_view line1_error, std::string_view line2_error);

}  // namespace morwent
