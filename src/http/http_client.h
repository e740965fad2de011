#pragma once
// The one request the share-link resolvers make, and the header map they
// build the download engine's extra headers in.

#include <string>
#include <string_view>
#include <vector>

namespace morwent {

class HttpClient {
 public:
  static constexpr long kConnectTimeoutMs = 5000;
  static constexpr long kTotalTimeoutMs = 5000;  // covers redirects too

  // POST of `body` with the CR LF separated `header_block`; follows
  // redirects with the cookie engine on and verifies certificates and host
  // names. `extra_ca_file` (a PEM bundle) is trusted in addition to the
  // system's CAs. Returns whatever body bytes arrived, whatever the status;
  // empty on failure.
  static std::string post(std::string_view url, std::string_view header_block, std::string_view body,
                          const std::string& extra_ca_file = {});
};

// Percent-encoding. keep_safe keeps ' ( ) * - . _ and ASCII letters and
// digits; a space always becomes "+"; NUL bytes are dropped; every other
// byte becomes "%XX". as_utf8 first converts the GBK text to UTF-8.
std::string url_encode(std::string_view text, bool keep_safe, bool as_utf8);

// Ordered name/value pairs; names may repeat and nothing is sorted.
class HeaderMap {
 public:
  void add(std::string_view name, std::string_view value, bool to_utf8 = false);
  // "a=1&b=2": one pair per piece, name before the first "=", value after the last.
  void add_query(std::string_view text, bool to_utf8 = false);
  std::string get(std::string_view name) const;  // first match; "" when none
  void set(std::string_view name, std::string_view value);
  std::string to_query(bool encode) const;
  std::string to_header_block(bool encode) const;
  std::vector<std::string> names() const { return names_; }
  std::vector<std::string> values() const { return values_; }
  void clear();
  void remove(std::string_view name);  // the first match
  std::string to_json() const;
  std::size_t size() const { return names_.size(); }

  static std::string escape_quotes(std::string_view text);
  static std::string trim_separator(std::string_view text, std::string_view separator);

 private:
  std::vector<std::string> names_;
  std::vector<std::string> values_;
};

}  // namespace morwent
