/*
 * Sends one POST through a CurlEasy that is released when post returns, and percent-encodes text
 * one byte at a time.
 */
#include "http/http_client.h"

#include "http/curl_easy.h"
#include "util/code_page.h"

namespace morwent {

namespace {

// "A: 1\r\nB: 2" gives two lines. An empty block, or a block with a trailing CR LF, adds one empty
// line.
std::vector<std::string> split_crlf(std::string_view block) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = block.find("\r\n", start);
    if (end == std::string_view::npos) {
      lines.emplace_back(block.substr(start));
      return lines;
    }
    lines.emplace_back(block.substr(start, end - start));
    start = end + 2;
  }
}

}  // namespace

std::string HttpClient::post(std::string_view url, std::string_view header_block, std::string_view body,
                             const std::string& extra_ca_file) {
  CurlEasy easy;
  easy.init();
  easy.set_timeouts_ms(kConnectTimeoutMs, kTotalTimeoutMs);
  easy.set_url(std::string(url));
  if (!extra_ca_file.empty()) easy.add_ca_file(extra_ca_file);
  easy.set_follow_redirects(true);
  // Empty pieces carry no header: libcurl skips lines without a colon.
  easy.set_headers(split_crlf(header_block));
  easy.set_cookie_file("");  // cookies set by a redirect reach the next request; no file is touched
  easy.set_option(CURLOPT_POST, 1);
  easy.set_post_text(body);
  // Whatever perform returns, the body is read, so a failed transfer yields only the bytes that
  // arrived.
  easy.perform();
  return easy.response_body();
}

std::string url_encode(std::string_view text, bool keep_safe, bool as_utf8) {
  std::string bytes = as_utf8 ? to_utf8(text) : std::string(text);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 3);
  for (char c : bytes) {
    // The unsigned value lets bytes above 0x7F index kHex: 0xE9 gives kHex[14] and kHex[9], so
    // "%E9".
    auto b = static_cast<unsigned char>(c);
    if (b == 0) continue;
    bool safe = (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '\'' ||
                b == '(' || b == ')' || b == '*' || b == '-' || b == '.' || b == '_';
    // With keep_safe false, letters are encoded too, so 'A' becomes "%41".
    if (keep_safe && safe) {
      out += c;
    } else if (b == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0x0F];
    }
  }
  return out;
}

}  // namespace morwent
