/*
 * Builds and sends link-parse service requests and turns their replies into ParseOutcome values.
 * parse_service_resolve checks the kind against kKinds, builds the JSON body and the request
 * header block through fill_template, POSTs them, and hands the reply text to
 * read_parse_service_reply. That reader takes text-style replies apart with text_between and
 * builds their download header block from kRecipes; JSON-style replies go through JsonDocument
 * instead. Placeholder substitution steps through GBK text one character at a time, so a
 * double-byte character is never split. service_resolvers packages the request-making functions
 * for the resolver seam.
 */
#include "resolve/parse_service.h"

#include <array>
#include <chrono>
#include <random>

#include "http/http_client.h"
#include "resolve/uc_backup.h"
#include "util/code_page.h"
#include "util/json/json_document.h"
#include "util/text.h"

namespace morwent {

namespace {

// User agents for the download header blocks. kRecipes pairs them per kind, and a kind offering
// two picks one per request through draw_agent_choice.
constexpr const char* kMobileAgent =
    "Mozilla/5.0 (iPhone; CPU iPhone OS 13_2_3 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Version/13.0.3 Mobile/15E148 Safari/604.1";
constexpr const char* kQuarkAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) quark-cloud-drive/3.7.0 "
    "Chrome/100.0.4896.160 Electron/18.3.5.17-1a44cfa97d Safari/537.36 Channel/pckk_other_ch";
// AppleWebKit/527.36 is what this agent has always sent.
constexpr const char* kBrowserAgent =
    "Mozilla/5.0 (Windows NT 10.0; WOW64) AppleWebKit/527.36 (KHTML, like Gecko) Chrome/94.0.4606.71 "
    "Safari/537.36 SE 2.X MetaSr 1.0";
constexpr const char* kUcAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) uc-cloud-drive/1.5.2 "
    "Chrome/100.0.4896.160 Electron/18.3.5.16-b62cf9c50d Safari/537.36 Channel/ucpan_other_ch";
constexpr const char* kWeiyunAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) WeiyunApp/5.2.1384 "
    "Chrome/108.0.5359.215 Electron/22.3.17 Safari/537.36";
constexpr const char* kLarkAgent =
    "Mozilla/5.0 (Windows NT 10.0; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/109.0.5414.128 "
    "Safari/537.36 Lark/7.8.7 LarkLocale/zh_CN SuperApp";

// Sent on the link-parse service request itself, not on downloads.
constexpr const char* kServiceAgent =
    "Mozilla/5.0 (Windows NT 6.1; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/50.0.2661.87 "
    "Safari/537.36";

// The download header block of a text-style kind.
struct HeaderRecipe {
  std::string_view kind;
  std::string_view cookie_name;  // empty: no cookie line
  // When false, no Referer line is added, whatever referer the reply carried.
  bool referer;
  // Used when agent_b is nullptr, or when the agent choice is anything other than 2.
  const char* agent_a;
  const char* agent_b;  // nullptr: always agent_a
};

// Columns: name, reply style, reads_cookie, reads_referer. Each text-style row has a matching
// kRecipes entry, and JSON-style rows read neither cookie nor referer.
const std::array<ParseServiceKind, 17> kKinds{{
    {"Quark", ReplyStyle::text, true, true},
    {"UC", ReplyStyle::text, true, true},
    {"weiyun", ReplyStyle::text, true, true},
    {"QQmail", ReplyStyle::json, false, false},
    {"feijipan", ReplyStyle::json, false, false},
    {"feishu", ReplyStyle::text, true, false},
    {"Cloudreve", ReplyStyle::json, false, false},
    {"123pan", ReplyStyle::text, false, true},
    {"lanzouU", ReplyStyle::json, false, false},
    {"ecpan", ReplyStyle::json, false, false},
    {"360safe", ReplyStyle::json, false, false},
    {"chaoxing", ReplyStyle::json, false, false},
    {"139pan", ReplyStyle::json, false, false},
    {"tianyi", ReplyStyle::json, false, false},
    {"wopan", ReplyStyle::json, false, false},
    {"lecloud", ReplyStyle::json, false, false},
    {"CowTransfer", ReplyStyle::json, false, false},
}};

// Columns: kind, cookie header name, whether a Referer line goes in, agent_a, agent_b. weiyun's
// cookie line is named in lower case, and 123pan sends no cookie line.
const std::array<HeaderRecipe, 5> kRecipes{{
    {"Quark", "Cookie", true, kMobileAgent, kQuarkAgent},
    {"UC", "Cookie", true, kBrowserAgent, kUcAgent},
    {"weiyun", "cookie", true, kWeiyunAgent, nullptr},
    {"feishu", "Cookie", false, kLarkAgent, nullptr},
    {"123pan", "", true, kMobileAgent, kQuarkAgent},
}};

bool ascii_letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
unsigned char fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

// Returns 2 for a GBK lead byte that has at least one more byte after it, else 1. A lead byte that
// is the very last byte counts as a single character.
std::size_t char_length(std::string_view text, std::size_t at) {
  return gbk_lead_byte(static_cast<unsigned char>(text[at])) && at + 1 < text.size() ? 2 : 1;
}

// Whether `needle` starts at `at`, stepping both by characters, so a
// double-byte character only ever matches one that is equal byte for byte.
bool matches_at(std::string_view text, std::size_t at, std::string_view needle) {
  std::size_t i = at;
  std::size_t j = 0;
  while (j < needle.size()) {
    if (i >= text.size()) return false;
    std::size_t tn = char_length(text, i);
    std::size_t nn = char_length(needle, j);
    // A single byte never matches half of a double-byte character, nor the reverse.
    if (tn != nn) return false;
    if (nn == 1) {
      auto t = static_cast<unsigned char>(text[i]);
      auto n = static_cast<unsigned char>(needle[j]);
      // Single bytes match when they are equal, or when both are ASCII letters that fold to the
      // same letter, so "Ab" matches "aB".
      if (t != n && !(ascii_letter(t) && ascii_letter(n) && fold(t) == fold(n))) return false;
    } else if (text.substr(i, 2) != needle.substr(j, 2)) {
      return false;
    }
    i += tn;
    j += nn;
  }
  return true;
}

// Scans left to right, emitting value for each match of placeholder and copying every other
// character whole. Replaced text is not rescanned, so a value that contains the placeholder does
// not recurse. An empty placeholder would match at every position without advancing; fill_template
// prevents that by skipping it.
std::string replace_all(std::string_view text, std::string_view placeholder, std::string_view value) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    if (matches_at(text, at, placeholder)) {
      out += value;
      // Skip the matched characters; lengths agree character by character.
      std::size_t j = 0;
      // Advances by the placeholder's own character lengths, which matches_at has already shown to
      // equal the text's.
      while (j < placeholder.size()) {
        std::size_t n = char_length(placeholder, j);
        at += n;
        j += n;
      }
      continue;
    }
    std::size_t n = char_length(text, at);
    out.append(text.substr(at, n));
    at += n;
  }
  return out;
}

const HeaderRecipe* find_recipe(std::string_view kind) {
  for (const auto& r : kRecipes) {
    if (r.kind == kind) return &r;
  }
  return nullptr;
}

// Texts end at their first zero byte.
std::string as_text(std::string bytes) {
  auto nul = bytes.find('\0');
  if (nul != std::string::npos) bytes.resize(nul);
  return bytes;
}

}  // namespace

// A linear search over kKinds in which case matters, so "quark" finds nothing.
const ParseServiceKind* find_parse_service_kind(std::string_view kind) {
  for (const auto& row : kKinds) {
    if (row.name == kind) return &row;
  }
  return nullptr;
}

std::string fill_template(std::string_view text,
                          std::initializer_list<std::pair<std::string_view, std::string_view>> pairs) {
  std::string current(text);
  int used = 0;
  for (const auto& [placeholder, value] : pairs) {
    // Pairs past the fifth are ignored, however many are passed.
    if (++used > 5) break;
    if (placeholder.empty()) continue;
    // Each pass works on the previous pass's output, so a later placeholder is also replaced
    // inside values substituted earlier.
    current = replace_all(current, placeholder, value);
  }
  return current;
}

std::string parse_service_body(std::string_view kind, std::string_view link, std::string_view code,
                               std::string_view sign) {
  // These GBK marks appear in the body only as placeholders, and the escaped values below replace
  // them.
  const std::string sign_mark = gbk("分享时间");
  const std::string link_mark = gbk("分享链接");
  const std::string code_mark = gbk("提取密码");
  // The kind goes in unescaped; when called from parse_service_resolve, it has already been
  // checked against the kKinds names.
  const std::string head = "{\"Sign\": \"" + sign_mark + "\",\"Netdisk\": \"" + std::string(kind) +
                           "\",\"ShareLink\": \"" + link_mark + "\",\"Extract\": \"";
  // Values come from the configuration server: escaped, so a quote in a
  // link cannot change the body's other members.
  const std::string safe_sign = json_string_content(sign);
  const std::string safe_link = json_string_content(link);
  // With no code, Extract stays empty and the code mark is never written, so it is never replaced
  // either.
  if (code == "0") {
    return fill_template(head + "\"}", {{sign_mark, safe_sign}, {link_mark, safe_link}});
  }
  const std::string safe_code = json_string_content(code);
  return fill_template(head + code_mark + "\"}",
                       {{sign_mark, safe_sign}, {link_mark, safe_link}, {code_mark, safe_code}});
}

std::string parse_service_header_block(std::string_view host, std::size_t body_length) {
  const std::string number_mark = gbk("数字");
  const std::string block = "Host: " + std::string(host) +
                            "\r\nAccept: */*\r\nAccept-Encoding: deflate, gzip\r\nContent-Type: application/json"
                            "\r\nUser-Agent: " +
                            kServiceAgent + "\r\nContent-Length: " + number_mark;
  // The mark at the end becomes the decimal body length, so a 42-byte body gives "Content-Length:
  // 42". No CR LF follows that last line.
  return fill_template(block, {{number_mark, std::to_string(body_length)}});
}

std::string parse_service_download_headers(std::string_view kind, std::string_view referer,
                                           std::string_view cookie, int agent_choice) {
  const HeaderRecipe* recipe = find_recipe(kind);
  // Any kind without a recipe, which includes every JSON-style kind, gets an empty block.
  if (recipe == nullptr) return {};
  HeaderMap map;
  if (recipe->referer) map.add("Referer", referer);
  if (!recipe->cookie_name.empty()) map.add(recipe->cookie_name, cookie);
  // Choice 2 picks agent_b only where one exists. For Quark that is the quark-cloud-drive agent,
  // while choice 1 or any other value gives the mobile agent.
  const char* agent = (recipe->agent_b != nullptr && agent_choice == 2) ? recipe->agent_b : recipe->agent_a;
  map.add("User-Agent", agent);
  return map.to_header_block(false);
}

int draw_agent_choice() {
  // Seeded once per thread from random_device mixed with the steady clock, so threads never share
  // generator state.
  thread_local std::mt19937 generator{std::random_device{}() ^
                                      static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count())};
  return std::uniform_int_distribution<int>(1, 2)(generator);
}

ParseOutcome read_parse_service_reply(std::string_view kind, const std::string& reply, int agent_choice) {
  const ParseServiceKind* row = find_parse_service_kind(kind);
  ParseOutcome out;
  std::string download;
  // An unknown kind falls through to the JSON branch, the same as a JSON-style kind.
  if (row != nullptr && row->style == ReplyStyle::text) {
    // Taken verbatim: escapes such as "\/" stay as they came.
    download = text_between(reply, "\"Download\":\"", "\"");
    std::string cookie = row->reads_cookie ? text_between(reply, "\"Cookie\":\"", "\"") : std::string();
    // The referer is read up to a quote followed by two closing braces, so it must be the last
    // member of a nested object in the reply.
    std::string referer = row->reads_referer ? text_between(reply, "\"Referer\":\"", "\"}}") : std::string();
    out.status_text = text_between(reply, "\"msg\":\"", "\"");
    out.header_block = parse_service_download_headers(kind, referer, cookie, agent_choice);
  } else {
    // header_block stays unset on this path, so the caller keeps its stored header field.
    out.status_text = text_between(reply, "\"msg\":\"", "\"");
    JsonDocument document;
    // A reply that does not parse leaves download empty, although status_text may already have
    // been found by the text search above.
    if (document.parse(reply)) download = document.get_text("data.Download");
  }
  out.resolver_message = reply;
  // Any other msg, including an empty one, leaves direct_url empty even when a link was read.
  if (out.status_text == "OK") out.direct_url = std::move(download);
  return out;
}

ParseOutcome parse_service_resolve(AppContext& ctx, const std::string& kind, const std::string& link,
                                   const std::string& code, const std::string& sign) {
  // An unknown kind makes no request and returns an all-empty outcome.
  if (find_parse_service_kind(kind) == nullptr) return {};
  const std::string host = gbk(ctx.settings.parse_service_host);
  const std::string body = parse_service_body(kind, link, code, sign);
  // Content-Length comes from the body's byte count after its placeholders were filled.
  const std::string headers = parse_service_header_block(host, body.size());
  const std::string url = "https://" + ctx.settings.parse_service_host + "/vip_analysis";
  // A failed transfer leaves an empty body, which reads as no msg and no link.
  std::string reply = as_text(convert_charset(HttpClient::post(url, headers, body, ctx.settings.ca_file)));
  return read_parse_service_reply(kind, reply, draw_agent_choice());
}

// Replaces both unavailable defaults of Resolvers with the functions that make real requests.
Resolvers service_resolvers() {
  Resolvers r;
  r.parse_service_resolve = parse_service_resolve;
  r.resolve_uc_backup = resolve_uc_backup;
  return r;
}

}  // namespace morwent
