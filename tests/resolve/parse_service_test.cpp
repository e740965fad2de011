#include "resolve/parse_service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "../support/recording_ui.h"
#include "platform/event_loop.h"
#include "service_peers.h"
#include "util/code_page.h"
#include "util/json/json_document.h"

namespace morwent {
namespace {

using test::http_request;
using test::RefusingPort;
using test::ServicePeer;

// The exact User-Agent line every request to the service must carry, compared verbatim in the
// request check below.
constexpr const char* kServiceAgentLine =
    "User-Agent: Mozilla/5.0 (Windows NT 6.1; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/50.0.2661.87 "
    "Safari/537.36";
// These agents appear only in download header blocks; each kind in kKinds names the one or two a
// reply may carry.
constexpr const char* kMobile =
    "Mozilla/5.0 (iPhone; CPU iPhone OS 13_2_3 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Version/13.0.3 Mobile/15E148 Safari/604.1";
constexpr const char* kQuark =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) quark-cloud-drive/3.7.0 "
    "Chrome/100.0.4896.160 Electron/18.3.5.17-1a44cfa97d Safari/537.36 Channel/pckk_other_ch";
constexpr const char* kBrowser =
    "Mozilla/5.0 (Windows NT 10.0; WOW64) AppleWebKit/527.36 (KHTML, like Gecko) Chrome/94.0.4606.71 "
    "Safari/537.36 SE 2.X MetaSr 1.0";
constexpr const char* kUc =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) uc-cloud-drive/1.5.2 "
    "Chrome/100.0.4896.160 Electron/18.3.5.16-b62cf9c50d Safari/537.36 Channel/ucpan_other_ch";
constexpr const char* kWeiyun =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) WeiyunApp/5.2.1384 "
    "Chrome/108.0.5359.215 Electron/22.3.17 Safari/537.36";
constexpr const char* kLark =
    "Mozilla/5.0 (Windows NT 10.0; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/109.0.5414.128 "
    "Safari/537.36 Lark/7.8.7 LarkLocale/zh_CN SuperApp";

// What each kind sends and what download header block its reply gives.
struct KindCase {
  const char* kind;
  // Text style keeps escape sequences as they arrive, and JSON style decodes them; see the first
  // two reply cases.
  bool text_style;
  const char* referer_name;  // nullptr: no referer line
  const char* cookie_name;   // nullptr: no cookie line
  const char* agent_a;       // nullptr: no header block at all
  const char* agent_b;       // nullptr: always agent_a
};

// A kind with a null agent_a gets no header block even though every reply carries a cookie and a
// referer. The header names also differ per kind, including a lower-case cookie for one kind.
const KindCase kKinds[] = {
    {"Quark", true, "Referer", "Cookie", kMobile, kQuark},
    {"UC", true, "Referer", "Cookie", kBrowser, kUc},
    {"weiyun", true, "Referer", "cookie", kWeiyun, nullptr},
    {"QQmail", false, nullptr, nullptr, nullptr, nullptr},
    {"feijipan", false, nullptr, nullptr, nullptr, nullptr},
    {"feishu", true, nullptr, "Cookie", kLark, nullptr},
    {"Cloudreve", false, nullptr, nullptr, nullptr, nullptr},
    {"123pan", true, "Referer", nullptr, kMobile, kQuark},
    {"lanzouU", false, nullptr, nullptr, nullptr, nullptr},
    {"ecpan", false, nullptr, nullptr, nullptr, nullptr},
    {"360safe", false, nullptr, nullptr, nullptr, nullptr},
    {"chaoxing", false, nullptr, nullptr, nullptr, nullptr},
    {"139pan", false, nullptr, nullptr, nullptr, nullptr},
    {"tianyi", false, nullptr, nullptr, nullptr, nullptr},
    {"wopan", false, nullptr, nullptr, nullptr, nullptr},
    {"lecloud", false, nullptr, nullptr, nullptr, nullptr},
    {"CowTransfer", false, nullptr, nullptr, nullptr, nullptr},
};

// Each kind gets a distinct link, cookie and referer, so a reply read with another kind's rules
// would not compare equal.
std::string link_for(const std::string& kind) { return "http://files.example/" + kind + ".7z"; }
std::string cookie_for(const std::string& kind) { return "sid=" + kind + "; t=1"; }
std::string referer_for(const std::string& kind) { return "https://" + kind + ".example/s/1"; }

// Every kind answers "OK" in its own style with values of its own.
std::string all_kinds_script() {
  // A request for the share link "stall" gets no answer for a minute.
  std::string rules = R"([{"share_link": "stall", "stall": 60},)";
  for (const auto& k : kKinds) {
    std::string kind = k.kind;
    rules += R"({"netdisk": ")" + kind + R"(", "reply": {"style": ")" + (k.text_style ? "text" : "json") +
             R"(", "download": ")" + link_for(kind) + R"(", "cookie": ")" + cookie_for(kind) +
             R"(", "referer": ")" + referer_for(kind) + R"("}},)";
  }
  // Turns the comma after the last rule into the closing bracket; kKinds is never empty, so a
  // comma is always there to replace.
  rules.back() = ']';
  return rules;
}

std::string header_block(const KindCase& k, const std::string& referer, const std::string& cookie,
                         const char* agent) {
  // Header order is referer, cookie, then agent, each line ending in CRLF except the agent line.
  std::string out;
  if (k.referer_name) out += std::string(k.referer_name) + ": " + referer + "\r\n";
  if (k.cookie_name) out += std::string(k.cookie_name) + ": " + cookie + "\r\n";
  return out + "User-Agent: " + agent;
}

class ParseServiceTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { peer_.reset(new ServicePeer(ServicePeer::parse_service(all_kinds_script()))); }
  static void TearDownTestSuite() { peer_.reset(); }

  void SetUp() override {
    ASSERT_TRUE(*peer_);
    settings.parse_service_host = peer_->host_port();
    settings.ca_file = peer_->ca_file();
  }

  // The reading cases: one scripted body per share link, tried before the kinds' rules.
  void script_bodies(const std::vector<std::pair<std::string, std::string>>& bodies, int status = 200) {
    std::string rules = "[";
    for (const auto& [link, body] : bodies) {
      rules += R"({"share_link": ")" + link + R"(", "status": )" + std::to_string(status) + R"(, "body_b64": ")" +
               base64(body) + R"("},)";
    }
    // substr(1) drops the opening bracket of the kinds' script so both lists join into one JSON
    // array.
    peer_->set_script(rules + all_kinds_script().substr(1));
  }

  // Encodes with standard base64 and padding. Each full 3-byte group becomes four characters. A
  // leftover single byte gives two characters and two '=', and a leftover pair gives three
  // characters and one '='. For a 4-byte body, bytes 0 to 2 give four characters and the last byte
  // gives two characters plus two '='.
  static std::string base64(const std::string& bytes) {
    static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
      unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
      for (int s = 18; s >= 0; s -= 6) out += table[(v >> s) & 63];
    }
    if (i < bytes.size()) {
      unsigned v = (unsigned char)bytes[i] << 16;
      if (i + 1 < bytes.size()) v |= (unsigned char)bytes[i + 1] << 8;
      out += table[(v >> 18) & 63];
      out += table[(v >> 12) & 63];
      out += i + 1 < bytes.size() ? table[(v >> 6) & 63] : '=';
      out += '=';
    }
    return out;
  }

  // A code of "0" is sent as an empty Extract, as the expected body in the first test shows.
  ParseOutcome resolve(const std::string& kind, const std::string& link, const std::string& code = "0") {
    return parse_service_resolve(ctx, kind, link, code, sign);
  }

  static std::unique_ptr<ServicePeer> peer_;
  // The signature is text converted with gbk, and the expected body below carries those bytes
  // unchanged.
  const std::string sign = gbk("2024年5月1日");
  EventLoop loop;
  test::RecordingUi ui;
  DownloaderState state;
  Settings settings;
  AppContext ctx{state, settings, ui, loop, "", ""};
};

std::unique_ptr<ServicePeer> ParseServiceTest::peer_;

TEST_F(ParseServiceTest, EveryKindSendsItsBodyAndHeadersAndReadsItsReply) {
  const std::string share_link = "https://pan.example/s/1aB2?from=x";
  for (const auto& k : kKinds) {
    // "0" and the empty code both send an empty Extract, while "k7Xq" is sent as given.
    for (std::string code : {"0", "k7Xq", ""}) {
      SCOPED_TRACE(std::string(k.kind) + " code '" + code + "'");
      const int before = peer_->request_count();
      ParseOutcome out = resolve(k.kind, share_link, code);

      // Exactly one request per resolve; a successful reply is never retried.
      ASSERT_EQ(peer_->request_count(), before + 1);
      const std::string body = "{\"Sign\": \"" + sign + "\",\"Netdisk\": \"" + k.kind + "\",\"ShareLink\": \"" +
                               share_link + "\",\"Extract\": \"" + (code == "0" ? "" : code) + "\"}";
      // The request is compared byte for byte, header order included. Content-Length counts the
      // body's bytes, which the GBK signature keeps distinct from its character count.
      EXPECT_EQ(peer_->request(before + 1),
                http_request("POST /vip_analysis HTTP/1.1",
                             {"Host: " + peer_->host_port(), "Accept: */*", "Accept-Encoding: deflate, gzip",
                              "Content-Type: application/json", kServiceAgentLine,
                              "Content-Length: " + std::to_string(body.size())},
                             body));

      EXPECT_EQ(out.status_text, "OK");
      EXPECT_EQ(out.direct_url, link_for(k.kind));
      EXPECT_NE(out.resolver_message.find("\"msg\":\"OK\""), std::string::npos);
      // A kind without header parts gets no block at all, so the block checks are skipped.
      if (k.agent_a == nullptr) {
        EXPECT_FALSE(out.header_block.has_value());
        continue;
      }
      ASSERT_TRUE(out.header_block.has_value());
      std::string a = header_block(k, referer_for(k.kind), cookie_for(k.kind), k.agent_a);
      std::string b = header_block(k, referer_for(k.kind), cookie_for(k.kind), k.agent_b ? k.agent_b : k.agent_a);
      // Either agent of the pair is accepted, because the agent is drawn per request.
      EXPECT_TRUE(*out.header_block == a || *out.header_block == b) << *out.header_block;
    }
  }
}

TEST_F(ParseServiceTest, RepliesAreReadAsTheKindSays) {
  struct Case {
    const char* name;
    const char* kind;
    std::string body;  // UTF-8 on the wire
    std::string direct_url;
    std::string status;
    std::optional<std::string> header;  // with the first agent; nullopt: none expected
  };
  const std::string q = std::string("User-Agent: ") + kMobile;
  const std::vector<Case> cases = {
      {"text style keeps escapes", "Quark",
       R"({"code":200,"msg":"OK","data":{"Download":"http:\/\/f.example\/a.7z","Cookie":"a=1","Referer":"https:\/\/q.example\/"}})",
       R"(http:\/\/f.example\/a.7z)", "OK", "Referer: https:\\/\\/q.example\\/\r\nCookie: a=1\r\n" + q},
      {"json style decodes escapes", "lecloud", R"({"code":200,"msg":"OK","data":{"Download":"http:\/\/f.example\/a.7z"}})",
       "http://f.example/a.7z", "OK", std::nullopt},
      {"text msg other than OK", "Quark",
       R"({"code":201,"msg":"分享已取消","data":{"Download":"http://f.example/a.7z","Cookie":"a=1","Referer":"r"}})", "",
       gbk("分享已取消"), "Referer: r\r\nCookie: a=1\r\n" + q},
      {"json msg other than OK", "tianyi", R"({"code":201,"msg":"bad","data":{"Download":"http://f.example/a.7z"}})", "",
       "bad", std::nullopt},
      {"OK without a link", "feishu", R"({"code":200,"msg":"OK","data":{"Cookie":"c"}})", "", "OK",
       std::string("Cookie: c\r\nUser-Agent: ") + kLark},
      {"json that does not parse", "CowTransfer", R"({"msg":"OK","data":{"Download":"http://f.example/a.7z")", "", "OK",
       std::nullopt},
      // The referer ends at the first quote and two braces after it.
      {"referer before a number", "Quark", R"({"msg":"OK","data":{"Download":"http://x","Referer":"http://r","n":1}})",
       "http://x", "OK", "Referer: \r\nCookie: \r\n" + q},
      {"referer before a text", "123pan", R"({"msg":"OK","data":{"Referer":"http://r","Download":"http://x"}})",
       "http://x", "OK", "Referer: http://r\",\"Download\":\"http://x\r\n" + q},
  };
  // Each case's name doubles as the share link its scripted body is served for.
  std::vector<std::pair<std::string, std::string>> bodies;
  for (const auto& c : cases) bodies.emplace_back(c.name, c.body);
  script_bodies(bodies);

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ParseOutcome out;
    // The agent is drawn per request; ask until the first one came, so the block compares whole.
    for (int i = 0; i < 64; ++i) {
      out = resolve(c.kind, c.name);
      // The loop stops once the block lacks the second agent. A kind whose block can never contain
      // it stops on the first try.
      if (!out.header_block || out.header_block->find(kQuark) == std::string::npos) break;
    }
    EXPECT_EQ(out.direct_url, c.direct_url);
    EXPECT_EQ(out.status_text, c.status);
    // The whole reply body, converted with gbk, is the message whatever its content, even when it
    // fails to parse.
    EXPECT_EQ(out.resolver_message, gbk(c.body));
    EXPECT_EQ(out.header_block, c.header);
  }
}

TEST_F(ParseServiceTest, FailuresGiveNothingWithinTheTimeouts) {
  RefusingPort refusing;
  struct Case {
    const char* name;
    std::string host;
    std::string ca_file;
    const char* link;
  };
  const std::vector<Case> cases = {
      {"unreachable", refusing.address(), peer_->ca_file(), "any"},
      {"stalled", peer_->host_port(), peer_->ca_file(), "stall"},
      {"certificate not trusted", peer_->host_port(), "", "any"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    settings.parse_service_host = c.host;
    settings.ca_file = c.ca_file;
    auto start = std::chrono::steady_clock::now();
    // This kind has a header block, so even a failed request must give one, with empty referer and
    // cookie.
    ParseOutcome out = resolve("UC", c.link);
    // Ends by itself, long before the stand-in would give up stalling.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(40));
    EXPECT_EQ(out.direct_url, "");
    EXPECT_EQ(out.status_text, "");
    EXPECT_EQ(out.resolver_message, "");
    ASSERT_TRUE(out.header_block.has_value());
    // The first 31 characters are the empty referer line (11), the empty cookie line (10) and
    // "User-Agent" (10), which leaves out the drawn agent.
    EXPECT_EQ(out.header_block->substr(0, 31), "Referer: \r\nCookie: \r\nUser-Agent");
  }
}

TEST_F(ParseServiceTest, ErrorPageIsTheMessageButNoLink) {
  // The status is not looked at: a page that happens to carry a msg is read like any reply.
  script_bodies({{"err", "<html>\"msg\":\"gateway\" down</html>"}}, 502);
  ParseOutcome out = resolve("QQmail", "err");
  EXPECT_EQ(out.status_text, "gateway");
  EXPECT_EQ(out.direct_url, "");
  EXPECT_EQ(out.resolver_message, "<html>\"msg\":\"gateway\" down</html>");
}

// The body is parsed back with JsonDocument. Quotes, backslashes, control characters and
// double-byte text in the link or code must therefore be escaped so that Netdisk stays "Quark" and
// the values round-trip.
TEST(ParseServiceBody, ValuesFromTheRecordCannotChangeOtherMembers) {
  struct Case {
    const char* name;
    std::string link;
    std::string code;
  };
  const std::vector<Case> cases = {
      {"quote closes the link", "https://x/s/a\",\"Netdisk\": \"UC", "0"},
      {"backslash and control", "https://x/s/a\\b\tc", "k\"7"},
      {"GBK trail byte 0x5C stays one character", gbk("https://x/s/乗"), "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string body = parse_service_body("Quark", c.link, c.code, "sig");
    JsonDocument doc;
    ASSERT_TRUE(doc.parse(body));
    EXPECT_EQ(doc.get_text("Netdisk"), "Quark");
    EXPECT_EQ(doc.get_text("ShareLink"), c.link);
    EXPECT_EQ(doc.get_text("Extract"), c.code == "0" ? std::string() : c.code);
  }
}

TEST(FillTemplate, ReplacesInOrderIgnoringLetterCaseByCharacters) {
  const std::string lead_a = "\x81\x41";  // one double-byte character whose second byte is "A"
  const std::string lead_a_small = "\x81\x61";
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::pair<std::string, std::string>> pairs;
    std::string expected;
  };
  // Matching walks whole characters. A lead byte and its trail byte form one unit, so a
  // placeholder never starts on a trail byte, and case folding applies only to single-byte
  // letters. Pairs apply in order, each to the result of the one before.
  const std::vector<Case> cases = {
      {"every occurrence", "x{N}y{N}", {{"{N}", "1"}}, "x1y1"},
      {"letter case ignored", "Content-Length: Num", {{"nUM", "42"}}, "Content-Length: 42"},
      {"double-byte placeholder", gbk("长度：数字字节"), {{gbk("数字"), "7"}}, gbk("长度：7字节")},
      {"no match on a second byte", lead_a + "A", {{"a", "!"}}, lead_a + "!"},
      {"no case folding inside a double-byte character", lead_a_small, {{lead_a, "!"}}, lead_a_small},
      {"later pairs see earlier values", "<a>", {{"<a>", "<b>"}, {"<B>", "done"}}, "done"},
      {"empty placeholder changes nothing", "abc", {{"", "z"}, {"b", "B"}}, "aBc"},
      {"value may be empty", "a-b", {{"-", ""}}, "ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string result = c.text;
    // fill_template takes a braced list, so one-pair and two-pair cases need separate calls.
    if (c.pairs.size() == 1) {
      result = fill_template(c.text, {{c.pairs[0].first, c.pairs[0].second}});
    } else {
      result = fill_template(c.text, {{c.pairs[0].first, c.pairs[0].second}, {c.pairs[1].first, c.pairs[1].second}});
    }
    EXPECT_EQ(result, c.expected);
  }
}

TEST(DownloadHeaders, TheAgentIsDrawnPerRequestBetweenTheKindsTwo) {
  bool seen[3] = {false, false, false};
  // Across 200 draws every value must be 1 or 2 and both must appear. Index 0 of seen stays
  // unused.
  for (int i = 0; i < 200; ++i) {
    int choice = draw_agent_choice();
    ASSERT_TRUE(choice == 1 || choice == 2) << choice;
    seen[choice] = true;
  }
  EXPECT_TRUE(seen[1] && seen[2]);

  for (const auto& k : kKinds) {
    if (k.agent_a == nullptr) continue;
    SCOPED_TRACE(k.kind);
    EXPECT_EQ(parse_service_download_headers(k.kind, "R", "C", 1), header_block(k, "R", "C", k.agent_a));
    EXPECT_EQ(parse_service_download_headers(k.kind, "R", "C", 2),
              header_block(k, "R", "C", k.agent_b ? k.agent_b : k.agent_a));
  }
}

}  // namespace
}  // namespace morwent
