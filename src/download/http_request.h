#pragma once
// One synchronous HTTP request with optional cookies, extra headers, proxy
// and header completion, returning the response body. The aria2 JSON-RPC
// client calls it for every RPC call:
//   http_request("http://127.0.0.1:" + port + "/jsonrpc?tm=" + stamp, 1, json)
// Reentrant; safe to call from several threads at once. Connections are
// kept per thread between calls, so calling once a second for hours costs
// neither sockets nor memory.

#include <string>
#include <string_view>

namespace morwent {

// Method numbers: 0 GET, 1 POST, 2 HEAD, 3 PUT, 4 OPTIONS, 5 DELETE,
// 6 TRACE, 7 CONNECT; anything else is GET.
//
// Optional arguments that the request tells apart from "given" are
// pointers: nullptr means not given.
//   cookies           in/out: sent as a Cookie header; when given, the merged
//                     cookie text is written back (see merge_cookies).
//   returned_cookies  out: cookies set by the response, "name=value; ...".
//   extra_headers     header lines separated by CR LF.
//   returned_headers  out: the final response's raw header block, CR LF
//                     separated, status line first (not capped in size).
//   body_bytes        in/out: the request body; when empty, body_text is
//                     used and written back here.
//   proxy             "host:port"; an HTTP proxy unless socks_proxy.
// Returns empty bytes (and leaves the out-arguments untouched) when the
// request cannot be set up at all, e.g. an unusable URL.
std::string http_request(std::string_view url,
                         int method = 0,
                         std::string_view body_text = {},
                         std::string* cookies = nullptr,
                         std::string* returned_cookies = nullptr,
                         std::string_view extra_headers = {},
                         std::string* returned_headers = nullptr,
                         bool no_redirect = false,
                         std::string* body_bytes = nullptr,
                         std::string_view proxy = {},
                         bool merge_cookies = true,
                         bool complete_headers = true,
                         bool normalise_header_names = true,
                         bool socks_proxy = false);

inline constexpr std::string_view kDefaultUserAgent = "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";

// The URL helpers http_request connects with.
std::string http_url_host(std::string_view url);
int http_url_port(std::string_view url);
std::string http_url_path(std::string_view url);

// "content-type: x" -> "Content-Type: x"; lines without ":" are dropped.
std::string normalise_header_lines(std::string_view headers);
// The name=value of every Set-Cookie line that has a ";" after it, joined with "; ".
std::string cookies_from_headers(std::string_view raw_headers);
// New items win over old items of the same name; "=deleted" items and
// repeats are dropped.
std::string merge_cookie_text(std::string_view old_cookies, std::string_view new_cookies);

}  // namespace morwent
