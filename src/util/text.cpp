/*
 * Implements GBK-aware searches. A plain byte search proposes candidates, and a walk over
 * characters from the start of the text accepts only candidates that fall on a character boundary,
 * so a needle matching a trail byte is skipped. text_between and text_after_last keep one walk
 * cursor across their successive searches, so the walk never restarts from the beginning.
 * json_string_content escapes bytes for a JSON string while copying double-byte characters whole.
 */
#include "util/text.h"

namespace morwent {
namespace {

// The position of the character after the one at `pos`; past the end when
// `pos` is the end.
std::size_t next_char(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return pos + 1;
  // A lead byte in the last position has no trail byte, so it counts as a one-byte character.
  if (gbk_lead_byte(static_cast<unsigned char>(text[pos])) && pos + 1 < text.size()) return pos + 2;
  return pos + 1;
}

// Candidates come from a plain byte search; a candidate counts only when
// the character walk from the start of the text lands on it. `boundary` is
// the walk's cursor, kept by callers that search repeatedly.
std::size_t find_on_boundary(std::string_view text, std::string_view needle, std::size_t from,
                             std::size_t& boundary) {
  // Candidates arrive in increasing order, so the cursor only moves forward. In "\x95\x5C\\" with
  // needle "\\", the candidate at 1 is rejected because the walk jumps from 0 to 2; the next byte
  // search starts at 2, matches at 2, and the walk lands there.
  for (std::size_t cand = text.find(needle, from); cand != std::string_view::npos;
       cand = text.find(needle, cand + 1)) {
    while (boundary < cand) boundary = next_char(text, boundary);
    // A cursor past the candidate means the candidate sits on a trail byte.
    if (boundary == cand) return cand;
  }
  return std::string_view::npos;
}

}  // namespace

std::size_t gbk_find(std::string_view text, std::string_view needle, std::size_t from) {
  std::size_t boundary = 0;
  return find_on_boundary(text, needle, from, boundary);
}

std::string text_between(std::string_view text, std::string_view left, std::string_view right) {
  std::size_t boundary = 0;
  const std::size_t l = find_on_boundary(text, left, 0, boundary);
  if (l == std::string_view::npos) return {};
  const std::size_t begin = l + left.size();
  // The right search starts after the left match, so the cursor left by the first search is still
  // behind it and can be reused.
  const std::size_t r = find_on_boundary(text, right, begin, boundary);
  if (r == std::string_view::npos) return {};
  return std::string(text.substr(begin, r - begin));
}

std::string text_after_last(std::string_view text, std::string_view separator) {
  std::size_t found = std::string_view::npos;
  std::size_t boundary = 0;
  for (std::size_t pos = find_on_boundary(text, separator, 0, boundary); pos != std::string_view::npos;) {
    found = pos;
    // With an empty separator every boundary matches, including the end of the text; stopping
    // there leaves an empty result.
    if (pos >= text.size()) break;
    // Resuming one character past the match, not past the whole separator, lets matches overlap:
    // in "aaa" with "aa" the last match is at 1, and the result is "".
    pos = find_on_boundary(text, separator, next_char(text, pos), boundary);
  }
  if (found == std::string_view::npos) return {};
  return std::string(text.substr(found + separator.size()));
}

std::string text_before_first(std::string_view text, std::string_view separator) {
  const std::size_t pos = gbk_find(text, separator);
  if (pos == std::string_view::npos) return {};
  return std::string(text.substr(0, pos));
}

std::string json_string_content(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    // The trail byte is copied unexamined, so a 0x5C or 0x22 inside a double-byte character stays
    // raw.
    if (gbk_lead_byte(c) && i + 1 < text.size()) {
      out += text[i];
      out += text[++i];
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

}  // namespace morwent
