// Share-line failover through the configuration channel with the real
// resolvers and live stand-ins: the configuration server, the link-parse
// service over HTTPS and the backup UC share service.

#include <gtest/gtest.h>

#include <memory>

#include "../resolve/service_peers.h"
#include "channel_support.h"
#include "resolve/parse_service.h"
#include "resolve/uc_backup.h"

namespace morwent::test {
namespace {

struct LiveLine {
  const char* kind;
  const char* link;
  const char* code;
  const char* reply;  // UTF-8 body the service sends for this link; nullptr: the request stalls
};

struct LiveCase {
  const char* name;
  LiveLine line1, line2;
  bool service_down;         // the service's port refuses connections
  const char* backup_reply;  // "{uc}" stands for the backup service's address; nullptr: none
  std::vector<std::string> sent_after_request;  // UTF-8
  const char* direct_url;                       // nullptr: not resolved
  const char* request_header;                   // when resolved; "{uc_header}": the backup's block
  const char* message;                          // UTF-8; nullptr: no message
  int backup_requests;
};

// kQuarkFailed also carries cookie and referer data, yet its line still counts as failed.
constexpr const char* kQuarkFailed = R"({"code":201,"msg":"分享已失效","data":{"Cookie":"q=1","Referer":"https://q.example/"}})";
constexpr const char* kFeishuFailed = R"({"code":202,"msg":"链接错误"})";
constexpr const char* kUcFailed = R"({"code":203,"msg":"需要登录"})";
// The success body escapes its slashes as \/, while the expected direct URL has them plain.
constexpr const char* kQqmailOk = R"({"code":200,"msg":"OK","data":{"Download":"https:\/\/mail.example\/g.7z"}})";

// The live report carries the service's whole body verbatim, not just its msg.
std::string report(int line, const std::string& reply, const char* start_key) {
  return "riji[]" + std::string(kKey) + "[]线路" + std::to_string(line) + "： " + reply + " 启动钥匙：" + start_key;
}

const char* const kBlocked =
    "数据请求被本地电脑拦截： \r\nwindows10和windows11系统请关闭自带杀毒软件和防火墙\r\n其他系统关闭防火墙，不懂关闭百度搜索";

const LiveCase kCases[] = {
    {"line 1 fails and is reported verbatim, line 2 resolves",
     {"Quark", "https://q.example/s/1", "0", kQuarkFailed},
     {"QQmail", "https://mail.example/s/2", "c2", kQqmailOk},
     false, nullptr,
     {report(1, kQuarkFailed, "S1")},
     "https://mail.example/g.7z", kFixedUserAgentLine, nullptr, 0},
    {"both fail, the UC backup succeeds on its second try",
     {"Quark", "https://q.example/s/1", "0", kQuarkFailed},
     {"UC", "https://uc.example/s/2", "c2", kUcFailed},
     false, "{uc}[]https://uc.example/s/b?public=x[]0",
     {report(1, kQuarkFailed, "S1"), "beiyonguc[]" + std::string(kKey)},
     "https://ucdl.example/f.7z", "{uc_header}", nullptr, 2},
    {"both fail: the message lists both failure texts",
     {"Quark", "https://q.example/s/1", "0", kQuarkFailed},
     {"feishu", "https://fs.example/s/2", "c2", kFeishuFailed},
     false, nullptr,
     {report(1, kQuarkFailed, "S1"), report(2, kFeishuFailed, "S2")},
     nullptr, nullptr, "两条线路均已失效，请联系客服，错误为：\r\n线路1： 分享已失效\r\n线路2： 链接错误", 0},
    {"a stalled request times out and line 2 still resolves",
     {"weiyun", "https://wy.example/s/1", "0", nullptr},
     {"QQmail", "https://mail.example/s/2", "c2", kQqmailOk},
     false, nullptr,
     {report(1, "", "S1")},
     "https://mail.example/g.7z", kFixedUserAgentLine, nullptr, 0},
    {"service unreachable: the blocked-request message",
     {"Quark", "https://q.example/s/1", "0", kQuarkFailed},
     {"ecpan", "https://ec.example/s/2", "c2", kQqmailOk},
     true, nullptr,
     {report(1, "", "S1"), report(2, "", "S2")},
     nullptr, nullptr, kBlocked, 0},
};

// Escapes only quote and backslash, which is all these bodies need. The backslashes of \/ in
// kQqmailOk are doubled, so the service sends them unchanged.
std::string json_quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

class FailoverLiveTest : public ChannelFixture, public testing::WithParamInterface<LiveCase> {
 protected:
  // The service's rules: each line's link gets its reply or a stall.
  static std::string service_script(const LiveCase& c) {
    // Each of the two rules is appended with a trailing comma, and the last comma is then
    // overwritten: "[{..},{..}," becomes "[{..},{..}]".
    std::string rules = "[";
    for (const LiveLine* line : {&c.line1, &c.line2}) {
      rules += R"({"share_link": )" + json_quoted(line->link) + ", ";
      // A null reply becomes a stall rule of 60 for that link.
      rules += line->reply ? R"("body": )" + json_quoted(line->reply) : std::string(R"("stall": 60)");
      rules += "},";
    }
    rules.back() = ']';
    return rules;
  }

  // The search resumes after the inserted text, so a replacement that contains from is not
  // expanded again.
  static std::string replace(std::string text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
    return text;
  }
};

TEST_P(FailoverLiveTest, ResolvesReportsAndFallsBackOverTheWire) {
  const auto& c = GetParam();
  // The service is started even when it is meant to be down, because its CA file still goes into
  // the settings.
  std::unique_ptr<ServicePeer> service(new ServicePeer(ServicePeer::parse_service(service_script(c))));
  // --fail-first 1 makes the first backup request fail, which is why the UC case expects two
  // requests.
  ServicePeer uc("uc_share.py", {"--link", "https://ucdl.example/f.7z", "--cookie", "__pus=7", "--fail-first", "1"});
  ASSERT_TRUE(*service);
  ASSERT_TRUE(uc);
  RefusingPort refusing;
  // When the service is meant to be down, the parse-service address is a port that refuses
  // connections.
  settings.parse_service_host = c.service_down ? refusing.address() : service->host_port();
  settings.ca_file = service->ca_file();
  settings.uc_drive_host = "drive.uc.example";

  // The sign is GBK bytes inside otherwise ASCII text. Sending the record with --reply-hex puts
  // these bytes on the wire as they are, with no further conversion.
  const std::string record = std::string(c.line1.kind) + "[]" + c.line1.link + "[]" + c.line1.code +
                             "[]S1[]" + gbk("签名1") + "[]g.7z[]Morwent[]g.exe[]" + c.line2.link + "[]" +
                             c.line2.code + "[]" + c.line2.kind + "[]S2";
  std::vector<std::string> args{"--reply-hex", to_hex(record)};
  if (c.backup_reply) args.insert(args.end(), {"--backup-reply", replace(c.backup_reply, "{uc}", uc.host_port())});
  std::string rec;
  auto server = start_server(args, rec);
  ASSERT_TRUE(server);
  settings.config_line1 = address(server);
  settings.config_line2 = "127.0.0.1:9";
  // Uses the real parse-service resolvers instead of the fakes. The hooks log termination instead
  // of ending the process.
  channel = std::make_unique<ConfigChannel>(ctx, service_resolvers(),
                                            ConfigHooks{[this] { trace.add("terminated"); }, {},
                                                        [this](const std::string& e) { trace.add(e); }});
  channel->open_config_channel();

  ASSERT_TRUE(pump_until([&] { return c.message ? !ui.messages().empty() : start_enabled(); }));
  close_and_settle(rec);

  std::string expected = request();
  for (const auto& m : c.sent_after_request) expected += gbk(m);
  EXPECT_EQ(stream_of(rec, 1), expected);
  EXPECT_EQ(uc.request_count(), c.backup_requests);
  // Each backup request must end with the cut link in braces.
  for (int n = 1; n <= c.backup_requests; ++n) {
    // "?public" and all after it cut off, code "0" sent as none.
    const std::string body = "{https://uc.example/s/b+}";
    EXPECT_EQ(uc.request(n).substr(uc.request(n).size() - body.size()), body);
  }
  EXPECT_EQ(ui.off_thread_calls(), 0);
  auto f = state.snapshot();
  if (c.direct_url) {
    EXPECT_EQ(f.direct_url, c.direct_url);
    std::string header = c.request_header;
    // {uc_header} is replaced by the header block built from the cookie the UC service gives and
    // the configured drive host.
    if (header == "{uc_header}") header = uc_backup_header_block("__pus=7", "drive.uc.example");
    EXPECT_EQ(f.request_header, header);
    EXPECT_EQ(f.status_text, "OK");
    EXPECT_EQ(status(), gbk("解析直链地址成功"));
    EXPECT_TRUE(ui.messages().empty());
  } else {
    EXPECT_FALSE(start_enabled());
    auto m = ui.messages();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].text, gbk(c.message));
  }
}

INSTANTIATE_TEST_SUITE_P(Live, FailoverLiveTest, testing::ValuesIn(kCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

}  // namespace
}  // namespace morwent::test
