/*
 * Performs one blocking libcurl request from http_request's loose argument set. The URL is split
 * by the http_url_* helpers and rebuilt. The caller's header text can be normalised, completed
 * with defaults and given the cookie line, and each line then becomes a curl_slist entry. Two
 * callbacks collect body and header bytes into a Received record. The header block of the last
 * response is then searched for Set-Cookie items, which can be merged into the caller's cookie
 * text. A per-thread share keeps connections, DNS answers and TLS sessions between calls on one
 * thread, and libcurl's global init runs once per process.
 */
#include "download/http_request.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <vector>

namespace morwent {

namespace {

// This is indexed by method number; http_request first maps any number outside 0..7 to 0, which
// keeps the index in range.
constexpr std::string_view kMethods[] = {"GET", "POST", "HEAD", "PUT", "OPTIONS", "DELETE", "TRACE", "CONNECT"};
constexpr std::string_view kCrLf = "\r\n";
// What the platform's request layer allows by default; without them one
// stalled peer would block its caller for good.
constexpr long kConnectTimeoutS = 60;
constexpr long kStallSeconds = 30;
constexpr long kMaxRedirects = 30;

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The size test comes first, so strings of unequal length never build lowered copies.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && lower(a) == lower(b);
}

// When the text consists only of the trim characters, an empty view is returned.
std::string_view trim(std::string_view text, std::string_view chars = " \t") {
  std::size_t begin = text.find_first_not_of(chars);
  if (begin == std::string_view::npos) return {};
  std::size_t end = text.find_last_not_of(chars);
  return text.substr(begin, end - begin + 1);
}

// Empty pieces are kept: "a\r\n\r\nb" gives "a", "" and "b", and an empty text gives one empty
// piece.
std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, end - start));
    start = end + separator.size();
  }
}

// "host:port" of the URL, lower-cased.
std::string host_and_port(std::string_view url) {
  std::string u = lower(url);
  if (u.empty() || u.back() != '/') u += '/';
  if (!u.starts_with("https://") && u.find("http://") == std::string::npos) u = "http://" + u;
  std::size_t begin = u.starts_with("https://") ? 8 : u.find("http://") + 7;
  std::size_t end = u.find('/', begin);
  return u.substr(begin, end - begin);
}

// Names are compared case-insensitively, with spaces and tabs around the name ignored.
bool has_header(std::string_view headers, std::string_view name) {
  for (std::string_view line : split(headers, kCrLf)) {
    std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && iequals(trim(line.substr(0, colon)), name)) return true;
  }
  return false;
}

std::string user_agent_of(std::string_view headers) {
  std::string low = lower(headers);
  // The search is case-insensitive on a lowered copy, while the value is cut from the original
  // text; 11 is the length of "user-agent:".
  std::size_t at = low.find("user-agent:");
  if (at == std::string::npos) return std::string(kDefaultUserAgent);
  std::size_t begin = at + 11;
  std::size_t end = headers.find(kCrLf, begin);
  std::string_view agent = trim(headers.substr(begin, end == std::string_view::npos ? end : end - begin));
  if (agent.empty()) {
    std::size_t colon = headers.find(':');
    agent = trim(headers.substr(colon + 1));
  }
  return std::string(agent);
}

// One connection cache per thread, so repeated calls reuse the keep-alive
// connection instead of opening a socket each time.
struct ThreadShare {
  CURLSH* share = nullptr;
  ThreadShare() {
    share = curl_share_init();
    // When the share cannot be made, the null pointer is returned and requests simply run without
    // sharing.
    if (!share) return;
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~ThreadShare() {
    if (share) curl_share_cleanup(share);
  }
};

CURLSH* thread_share() {
  // Each thread builds its own holder on first use, and the holder is cleaned up when that thread
  // exits. A share created without lock callbacks must not be used by two threads at once, and
  // this keeps each share to one thread.
  thread_local ThreadShare holder;
  return holder.share;
}

void global_init_once() {
  static std::once_flag once;
  // curl_global_init must not run concurrently; call_once makes the first caller run it and blocks
  // any others until it finishes.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Received {
  std::string body;
  std::string headers;  // of the latest response only
};

std::size_t on_body(char* bytes, std::size_t size, std::size_t count, void* data) {
  static_cast<Received*>(data)->body.append(bytes, size * count);
  // Returning the full count keeps the transfer going; libcurl aborts when a write callback
  // returns any other number.
  return size * count;
}

std::size_t on_header(char* bytes, std::size_t size, std::size_t count, void* data) {
  auto* received = static_cast<Received*>(data);
  std::string_view line(bytes, size * count);
  if (line.starts_with("HTTP/")) received->headers.clear();  // a redirect or interim response ended
  received->headers.append(line);
  return size * count;
}

// Both the handle and the header list are freed on every return path, including the early returns
// after a failed list append. The list stays alive until after perform.
struct EasyHandle {
  CURL* easy = nullptr;
  curl_slist* list = nullptr;
  ~EasyHandle() {
    if (easy) curl_easy_cleanup(easy);
    if (list) curl_slist_free_all(list);
  }
};

}  // namespace

std::string http_url_host(std::string_view url) {
  std::string hp = host_and_port(url);
  // The port part is cut at the first colon, so "ex.com:8080" gives "ex.com".
  return hp.substr(0, hp.find(':'));
}

int http_url_port(std::string_view url) {
  std::string hp = host_and_port(url);
  std::size_t colon = hp.rfind(':');
  // Without a port, an "https" scheme gives 443 and anything else 80. Digits are read up to the
  // first non-digit, so ":81x" gives 81 and ":abc" gives 0. A value above 65535 also gives 0, and
  // http_request then leaves the port out.
  if (colon == std::string::npos) return lower(url.substr(0, 5)) == "https" ? 443 : 80;
  int port = 0;
  for (std::size_t i = colon + 1; i < hp.size() && std::isdigit(static_cast<unsigned char>(hp[i])); ++i) {
    port = port * 10 + (hp[i] - '0');
    if (port > 65535) return 0;
  }
  return port;
}

std::string http_url_path(std::string_view url) {
  std::string host = http_url_host(url);
  std::string low = lower(url);
  std::size_t at = low.find(host);
  if (at == std::string::npos) return "/";
  std::size_t slash = low.find('/', at + host.size());
  return slash == std::string::npos ? std::string("/") : std::string(url.substr(slash));
}

std::string normalise_header_lines(std::string_view headers) {
  std::string out;
  bool first = true;
  for (std::string_view line : split(headers, kCrLf)) {
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string fixed(line);
    for (std::size_t i = 0; i < colon; ++i)
      if (i == 0 || fixed[i - 1] == '-') fixed[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(fixed[i])));
    if (!first) out += kCrLf;
    out += fixed;
    first = false;
  }
  return out;
}

std::string cookies_from_headers(std::string_view raw_headers) {
  std::string out;
  for (std::string_view line : split(raw_headers, kCrLf)) {
    // 11 is the length of "set-cookie:". Only the name=value part before the first ';' is kept,
    // without the attributes.
    if (line.size() < 11 || lower(line.substr(0, 11)) != "set-cookie:") continue;
    std::size_t semi = line.find(';', 11);
    if (semi == std::string_view::npos) continue;
    if (!out.empty()) out += "; ";
    out += trim(line.substr(11, semi - 11), " ");
  }
  return out;
}

std::string merge_cookie_text(std::string_view old_cookies, std::string_view new_cookies) {
  auto items_of = [](std::string_view text) {
    std::vector<std::string> items;
    std::string t(trim(text, " "));
    // A trailing ';' gets a space so the "; " split separates the last item; the empty piece this
    // leaves is dropped below. For example, "a=1;" gives just "a=1".
    if (t.ends_with(';')) t += ' ';
    for (std::string_view item : split(t, "; "))
      if (!item.empty()) items.emplace_back(item);
    return items;
  };
  auto name_of = [](std::string_view item) {
    std::size_t eq = item.find('=');
    return std::string(trim(eq == std::string_view::npos ? item : item.substr(0, eq), " "));
  };
  // New items come first, then old items whose names are not among the new ones. For old "a=1;
  // b=2" and new "b=3; c=deleted", the merged list is "b=3; c=deleted; a=1", and the filter below
  // leaves "b=3; a=1".
  std::vector<std::string> merged = items_of(new_cookies);
  std::vector<std::string> new_names;
  for (const std::string& item : merged) new_names.push_back(name_of(item));
  for (const std::string& item : items_of(old_cookies))
    if (std::find(new_names.begin(), new_names.end(), name_of(item)) == new_names.end()) merged.push_back(item);
  std::vector<std::string> kept;
  for (const std::string& item : merged) {
    if (item.ends_with("=deleted")) continue;
    if (std::find(kept.begin(), kept.end(), item) == kept.end()) kept.push_back(item);
  }
  std::string out;
  for (const std::string& item : kept) {
    if (!out.empty()) out += "; ";
    out += item;
  }
  return out;
}

std::string http_request(std::string_view url, int method, std::string_view body_text, std::string* cookies,
                         std::string* returned_cookies, std::string_view extra_headers,
                         std::string* returned_headers, bool no_redirect, std::string* body_bytes,
                         std::string_view proxy, bool merge_cookies, bool complete_headers,
                         bool normalise_header_names, bool socks_proxy) {
  // Normalising drops lines without a colon before the completion checks and the slist see them.
  std::string headers = normalise_header_names ? normalise_header_lines(extra_headers) : std::string(extra_headers);
  if (method < 0 || method > 7) method = 0;
  const bool secure = lower(url.substr(0, 8)) == "https://";
  const std::string agent = user_agent_of(headers);

  if (complete_headers) {
    // Only missing headers are added. Referer defaults to the requested URL itself, and the form
    // Content-Type is added only for POST (method 1).
    if (headers.empty()) headers = "Accept: */*";
    if (!has_header(headers, "Accept")) headers += "\r\nAccept: */*";
    if (!has_header(headers, "Referer")) headers += "\r\nReferer: " + std::string(url);
    if (!has_header(headers, "Accept-Language")) headers += "\r\nAccept-Language: zh-cn";
    if (method == 1 && !has_header(headers, "Content-Type"))
      headers += "\r\nContent-Type: application/x-www-form-urlencoded";
  }
  if (cookies && !cookies->empty()) {
    // Cookie text that already contains "Cookie:" is sent as it stands; otherwise the header name
    // is put in front.
    headers += cookies->find("Cookie:") != std::string::npos ? "\r\n" + *cookies : "\r\nCookie: " + *cookies;
  }

  std::string body;
  const bool has_body = method != 0 && method != 2;  // HEAD takes no body on the wire
  if (method != 0) {
    // A non-empty body_bytes wins over body_text; otherwise body_text is used and copied back. GET
    // sends no body at all.
    if (body_bytes && !body_bytes->empty()) {
      body = *body_bytes;
    } else {
      body = std::string(body_text);
      if (body_bytes) *body_bytes = body;
    }
  }

  global_init_once();
  EasyHandle h;
  h.easy = curl_easy_init();
  if (!h.easy) return {};
  CURL* easy = h.easy;

  const int port = http_url_port(url);
  const int default_port = secure ? 443 : 80;
  std::string target = std::string(secure ? "https://" : "http://") + http_url_host(url);
  if (port != 0 && port != default_port) target += ":" + std::to_string(port);
  target += http_url_path(url);

  // Every header line we send, plus empty ones that stop libcurl adding its own.
  for (std::string_view line : split(headers, kCrLf)) {
    if (line.empty()) continue;
    h.list = curl_slist_append(h.list, std::string(line).c_str());
    if (!h.list) return {};
  }
  // A header line with no value makes libcurl drop its own header of that name. "Expect:" is
  // always suppressed, so a POST never waits for a 100-continue reply. Accept is suppressed only
  // when header completion is off and the caller gave none.
  std::vector<std::string> suppress{"Expect:"};
  if (!has_header(headers, "Accept")) suppress.emplace_back("Accept:");
  if (has_body && !has_header(headers, "Content-Type")) suppress.emplace_back("Content-Type:");
  for (const std::string& line : suppress) {
    h.list = curl_slist_append(h.list, line.c_str());
    if (!h.list) return {};
  }

  Received received;
  if (CURLSH* share = thread_share()) curl_easy_setopt(easy, CURLOPT_SHARE, share);
  // Timeouts then work without signals, which libcurl needs when several threads run transfers.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_URL, target.c_str());
  // Sequences such as "/../" are sent as written instead of being collapsed.
  curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(easy, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, h.list);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, static_cast<void*>(&received));
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, static_cast<void*>(&received));
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutS);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, no_redirect ? 0L : 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
  // Redirects are followed only to http and https targets.
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Given cookies are the caller's to keep; otherwise cookies live for this call's redirects only.
  if (!cookies) curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");

  // Never the environment's proxy: direct access unless one is given.
  std::string proxy_url;
  if (!proxy.empty()) {
    if (proxy.find("://") != std::string_view::npos) proxy_url = proxy;
    else proxy_url = std::string(socks_proxy ? "socks4://" : "http://") + std::string(proxy);
  }
  curl_easy_setopt(easy, CURLOPT_PROXY, proxy_url.c_str());
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "");  // no bypass list, whatever the environment says

  switch (method) {
    case 0:
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
      break;
    case 2:
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
      break;
    default:
      // An explicit size sends a body with NUL bytes whole. Methods 3 to 7 send the same body
      // under their own name.
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.c_str());
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      if (method != 1) curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, std::string(kMethods[method]).c_str());
      break;
  }

  CURLcode code = curl_easy_perform(easy);
  // Only setup failures return early. Network errors such as a timeout still fall through, and the
  // out-arguments are written with whatever arrived.
  if (code == CURLE_UNSUPPORTED_PROTOCOL || code == CURLE_FAILED_INIT || code == CURLE_URL_MALFORMAT) return {};
  if (!received.headers.ends_with("\r\n\r\n")) received.headers.clear();  // a half-read block is no answer

  std::string set_cookies = cookies_from_headers(received.headers);
  if (returned_headers) *returned_headers = received.headers;
  // When merging, the caller's cookie text is replaced and returned_cookies gets the merged text;
  // otherwise returned_cookies holds only this response's cookies.
  if (merge_cookies && cookies) {
    set_cookies = merge_cookie_text(*cookies, set_cookies);
    *cookies = set_cookies;
  }
  if (returned_cookies) *returned_cookies = set_cookies;
  return std::move(received.body);
}

}  // namespace morwent
