#pragma once
// Conversions between the program's GBK texts and the encodings at its
// borders. Invalid or unrepresentable input is replaced, never an error.
// "UTF-16 bytes" are little-endian code units; unless said otherwise a
// UTF-16 result ends with one zero unit that counts in its length.

#include <optional>
#include <string>
#include <string_view>

namespace morwent {

constexpr int kCodePageGbk = 936;
constexpr int kCodePageUtf8 = 65001;
constexpr int kCodePageAnsi = 0;  // treated as GBK here

std::string text_to_utf16(std::string_view text, bool trim = false);
std::string bytes_to_utf16(std::string_view bytes, int code_page = kCodePageUtf8);
std::string utf16_to_text(std::string_view utf16, int code_page = kCodePageAnsi);
std::string utf16_trim(std::string_view utf16, bool terminate);
std::string to_utf8(std::string_view text);
std::string utf8_to_text(std::string_view utf8);

// Re-encodes bytes between iconv charsets. Empty names mean "UTF-8" (from)
// and "GBK" (to). With a start position the result begins at that byte of
// the re-encoded output.
std::string convert_charset(std::string_view bytes, std::string_view from = {}, std::string_view to = {},
                            std::optional<std::size_t> start = std::nullopt);

std::string pad_zeros(std::string_view text, std::size_t width);

// Shorthands for literals: the program's texts are GBK inside.
inline std::string gbk(std::string_view utf8) { return utf8_to_text(utf8); }

}  // namespace morwent
