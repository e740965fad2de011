#pragma once
// Text searches over GBK byte strings. Case-sensitive; they step by GBK
// characters, so a match never starts on the second byte of a double-byte
// character.

#include <string>
#include <string_view>

namespace morwent {

// After the first `left`, up to the first `right` at or after its end; "" when either is missing.
std::string text_between(std::string_view text, std::string_view left, std::string_view right);
// After the last `separator`; "" when it does not occur.
std::string text_after_last(std::string_view text, std::string_view separator);
// Before the first `separator`; "" when it does not occur.
std::string text_before_first(std::string_view text, std::string_view separator);

// Byte offset of the first `needle` at or after `from` that starts on a
// character boundary; npos when none.
std::size_t gbk_find(std::string_view text, std::string_view needle, std::size_t from = 0);

// `text` written as the content of a JSON string: quote, backslash and
// controls below 0x20 escaped. Steps over GBK characters, so a trail byte
// 0x5C is never taken for a backslash.
std::string json_string_content(std::string_view text);

// True when `c` opens a double-byte GBK character.
constexpr bool gbk_lead_byte(unsigned char c) { return c >= 0x81 && c <= 0xFE; }

}  // namespace morwent
