/*
 * Keeps pairs in two parallel vectors that every method changes at the same index, so names_[i]
 * always pairs with values_[i]. Lookups match names exactly and case-sensitively, and stop at the
 * first hit.
 */
#include "http/http_client.h"
#include "util/code_page.h"
#include "util/text.h"

namespace morwent {

void HeaderMap::add(std::string_view name, std::string_view value, bool to_utf8_flag) {
  if (to_utf8_flag) {
    names_.push_back(to_utf8(name));
    values_.push_back(to_utf8(value));
  } else {
    names_.emplace_back(name);
    values_.emplace_back(value);
  }
}

void HeaderMap::add_query(std::string_view text, bool to_utf8_flag) {
  // Only an empty text adds nothing; "a=1&" still passes an empty final piece to add.
  if (text.empty()) return;  // no pieces at all
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find('&', start);
    std::string_view piece = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // For "a=b=c" the name is "a" and the value is "c", so the middle part is lost.
    add(text_before_first(piece, "="), text_after_last(piece, "="), to_utf8_flag);
    if (end == std::string_view::npos) return;
    start = end + 1;
  }
}

std::string HeaderMap::get(std::string_view name) const {
  for (std::size_t i = 0; i < names_.size(); ++i)
    if (names_[i] == name) return values_[i];
  return {};
}

void HeaderMap::set(std::string_view name, std::string_view value) {
  for (std::size_t i = 0; i < names_.size(); ++i) {
    if (names_[i] == name) {
      values_[i] = value;
      return;
    }
  }
  // With no match, the pair is appended without UTF-8 conversion.
  add(name, value);
}

std::string HeaderMap::to_query(bool encode) const {
  std::string out;
  for (std::size_t i = 0; i < names_.size(); ++i) {
    // With encode set, {"q": "a b"} gives "q=a+b".
    out += encode ? url_encode(names_[i], true, false) : names_[i];
    out += '=';
    out += encode ? url_encode(values_[i], true, false) : values_[i];
    out += '&';
  }
  if (!out.empty()) out.pop_back();
  return out;
}

std::string HeaderMap::to_header_block(bool encode) const {
  std::string out;
  for (std::size_t i = 0; i < names_.size(); ++i) {
    out += names_[i];
    out += ": ";
    // Only values are encoded, never names. Without the final CR LF, split_crlf in
    // HttpClient::post yields no empty last line from this block.
    out += encode ? url_encode(values_[i], true, false) : values_[i];
    out += "\r\n";
  }
  if (!out.empty()) out.resize(out.size() - 2);
  return out;
}

void HeaderMap::clear() {
  names_.clear();
  values_.clear();
}

void HeaderMap::remove(std::string_view name) {
  for (std::size_t i = 0; i < names_.size(); ++i) {
    if (names_[i] == name) {
      names_.erase(names_.begin() + static_cast<std::ptrdiff_t>(i));
      values_.erase(values_.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
  }
}

std::string HeaderMap::to_json() const {
  std::string body;
  for (std::size_t i = 0; i < names_.size(); ++i) {
    body += '"';
    body += names_[i];
    body += "\":\"";
    body += escape_quotes(values_[i]);
    body += "\",";
  }
  // Drops the comma after the last pair, so an empty map gives "{}".
  return "{" + trim_separator(body, ",") + "}";
}

std::string HeaderMap::escape_quotes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '"') out += '\\';
    out += c;
  }
  return out;
}

std::string HeaderMap::trim_separator(std::string_view text, std::string_view separator) {
  // Removes at most one separator from each end, the suffix first: ",a," with "," gives "a", and
  // "," alone gives "".
  if (separator.empty()) return std::string(text);
  if (text.ends_with(separator)) text.remove_suffix(separator.size());
  if (text.starts_with(separator)) text.remove_prefix(separator.size());
  return std::string(text);
}

}  // namespace morwent
