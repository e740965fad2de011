// Failover between the two share lines, over a real connection to the
// stand-in server, with scripted link-parse outcomes.

#include <gtest/gtest.h>

#include "channel_support.h"

namespace morwent::test {
namespace {

struct Line {
  const char* kind;
  const char* link;
  const char* code;
  const char* msg;  // the service's msg; nullptr: no reply reached the program
};

struct FailoverCase {
  const char* name;
  Line line1, line2;
  const char* backup_reply;                   // sent for "beiyonguc[]"; nullptr: none
  std::vector<UcBackupOutcome> backups;       // scripted backup outcomes, in order
  std::vector<std::string> sent_after_request;  // UTF-8; "{msg:X}" replies stand for the service's reply text
  const char* direct_url;                     // nullptr: not resolved
  const char* request_header;                 // when resolved
  const char* message;                        // UTF-8; nullptr: no message
  std::vector<BackupCall> backup_calls;
};

// Wraps msg as a JSON body, so "A" gives {"msg":"A"}. A null msg gives an empty string, which is
// what a report carries when no reply reached the program.
std::string reply_of(const char* msg) { return msg ? "{\"msg\":\"" + std::string(msg) + "\"}" : ""; }

std::string report(int line, const char* msg, const char* start_key) {
  return "riji[]" + std::string(kKey) + "[]线路" + std::to_string(line) + "： " + reply_of(msg) + " 启动钥匙：" +
         start_key;
}

// Lists each line's msg text, not its whole reply.
const char* const kBothFailed = "两条线路均已失效，请联系客服，错误为：\r\n线路1： 文件已取消\r\n线路2： 链接错误";
const char* const kBlocked =
    "数据请求被本地电脑拦截： \r\nwindows10和windows11系统请关闭自带杀毒软件和防火墙\r\n其他系统关闭防火墙，不懂关闭百度搜索";

// For lanzouU the fallback URL is the fixture's second parser host with url and pwd; code "0" is
// sent as an empty pwd and "c2" as is, and no line-2 report goes out. For UC the line-2 report is
// replaced by the backup request with the ?public part cut, and unscripted backup calls fail. The
// last case's kinds differ in letter case, so their scripts are never asked.
const FailoverCase kCases[] = {
    {"line1 fails, line2 guding resolves",
     {"Quark", "https://q.example/1", "0", "文件已取消"},
     {"guding", "https://files.example/g.7z", "0", nullptr},
     nullptr, {},
     {report(1, "文件已取消", "S1")},
     "https://files.example/g.7z", kFixedUserAgentLine, nullptr, {}},
    {"both fail, lanzouU on line 1: fallback without a second report",
     {"lanzouU", "https://lz.example/i1", "0", "文件已取消"},
     {"Quark", "https://q.example/2", "c2", "链接错误"},
     nullptr, {},
     {report(1, "文件已取消", "S1")},
     "https://parser.example/parser?url=https://lz.example/i1&pwd=", kFixedUserAgentLine, nullptr, {}},
    {"both fail, lanzouU on line 2",
     {"weiyun", "https://wy.example/1", "0", "文件已取消"},
     {"lanzouU", "https://lz.example/i2", "c2", "链接错误"},
     nullptr, {},
     {report(1, "文件已取消", "S1")},
     "https://parser.example/parser?url=https://lz.example/i2&pwd=c2", kFixedUserAgentLine, nullptr, {}},
    {"UC: only the backup request goes out, backup succeeds on its second try",
     {"Quark", "https://q.example/1", "0", "文件已取消"},
     {"UC", "https://uc.example/s/2?public=1", "c2", "链接错误"},
     "127.0.0.1:8123[]https://uc.example/s/b?public=x[]0",
     {{"", std::string("cookie: ")}, {"https://ucdl.example/f.7z", std::string("cookie: c=1\r\nreferer: r")}},
     {report(1, "文件已取消", "S1"), "beiyonguc[]" + std::string(kKey)},
     "https://ucdl.example/f.7z", "cookie: c=1\r\nreferer: r", nullptr,
     {{"127.0.0.1:8123", "https://uc.example/s/b", ""}, {"127.0.0.1:8123", "https://uc.example/s/b", ""}}},
    {"UC on line 1, backup fails twice: report of line 2, then both-lines message",
     {"UC", "https://uc.example/s/1", "0", "文件已取消"},
     {"Quark", "https://q.example/2", "c2", "链接错误"},
     "uc.example:80[]https://uc.example/s/b[]k9",
     {},
     {report(1, "文件已取消", "S1"), "beiyonguc[]" + std::string(kKey), report(2, "链接错误", "S2")},
     nullptr, nullptr, kBothFailed,
     {{"uc.example:80", "https://uc.example/s/b", "k9"}, {"uc.example:80", "https://uc.example/s/b", "k9"}}},
    {"neither: two reports, then both-lines message",
     {"Quark", "https://q.example/1", "0", "文件已取消"},
     {"feishu", "https://fs.example/2", "c2", "链接错误"},
     nullptr, {},
     {report(1, "文件已取消", "S1"), report(2, "链接错误", "S2")},
     nullptr, nullptr, kBothFailed, {}},
    {"no failure texts: blocked-request message",
     {"Quark", "https://q.example/1", "0", nullptr},
     {"ecpan", "https://ec.example/2", "c2", nullptr},
     nullptr, {},
     {report(1, nullptr, "S1"), report(2, nullptr, "S2")},
     nullptr, nullptr, kBlocked, {}},
    {"kinds missing from the table: blocked-request message, reports still sent",
     {"quark", "https://q.example/1", "0", "never asked"},
     {"Lanzou", "https://lz.example/2", "c2", "never asked"},
     nullptr, {},
     {report(1, nullptr, "S1"), report(2, nullptr, "S2")},
     nullptr, nullptr, kBlocked, {}},
};

class FailoverTest : public ChannelFixture, public testing::WithParamInterface<FailoverCase> {};

TEST_P(FailoverTest, FollowsTheLinesAndReportsExactly) {
  const auto& c = GetParam();
  // Only lines with a msg are scripted. The resolver's status is the GBK msg, and its message is
  // the GBK JSON body.
  for (const Line* line : {&c.line1, &c.line2}) {
    if (line->msg) fakes.script(line->link, {"", gbk(line->msg), gbk(reply_of(line->msg)), std::nullopt});
  }
  // Backup outcomes are consumed in this order. In the UC case the first has an empty link and
  // fails, and the second succeeds with its header.
  for (const auto& b : c.backups) fakes.script_backup(b);
  const std::string record = std::string(c.line1.kind) + "[]" + c.line1.link + "[]" + c.line1.code +
                             "[]S1[]SIGN[]g.7z[]Morwent[]g.exe[]" + c.line2.link + "[]" + c.line2.code + "[]" +
                             c.line2.kind + "[]S2";
  std::vector<std::string> args{"--reply", record};
  if (c.backup_reply) args.insert(args.end(), {"--backup-reply", c.backup_reply});
  std::string rec;
  auto server = start_server(args, rec);
  ASSERT_TRUE(server);
  open(address(server), "127.0.0.1:9");

  ASSERT_TRUE(pump_until([&] { return c.message ? !ui.messages().empty() : start_enabled(); }));
  close_and_settle(rec);

  std::string expected = request();
  for (const auto& m : c.sent_after_request) expected += gbk(m);
  EXPECT_EQ(stream_of(rec, 1), expected);
  // Each backup call holds the host, link and code as the program passed them.
  EXPECT_EQ(fakes.backup_calls(), c.backup_calls);
  EXPECT_EQ(ui.off_thread_calls(), 0);
  auto f = state.snapshot();
  if (c.direct_url) {
    EXPECT_EQ(f.direct_url, c.direct_url);
    EXPECT_EQ(f.request_header, c.request_header);
    EXPECT_EQ(f.status_text, "OK");
    EXPECT_EQ(status(), gbk("解析直链地址成功"));
    EXPECT_TRUE(ui.messages().empty());
  } else {
    EXPECT_FALSE(start_enabled());
    EXPECT_EQ(status(), "");
    auto m = ui.messages();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].text, gbk(c.message));
    EXPECT_EQ(m[0].title, gbk("温馨提示"));
    EXPECT_EQ(m[0].icon, MessageIcon::information);
    // The last report went out before the message was shown.
    auto order = trace.only({"send riji", "message"});
    // The final two entries must be the line-2 report and then the message.
    ASSERT_FALSE(order.empty());
    EXPECT_EQ(order.back().rfind("message", 0), 0u);
    EXPECT_EQ(order[order.size() - 2].rfind("send " + gbk("riji[]" + std::string(kKey) + "[]线路2"), 0), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, FailoverTest, testing::ValuesIn(kCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

class BackupRequestTest : public ChannelFixture {};

// A UC line-1 link is resolved and stored without its ?public=1 part, and the resolver's status
// becomes the line-1 error.
TEST_F(BackupRequestTest, UcLinkIsReportedWithoutItsPublicPart) {
  fakes.script("https://uc.example/s/1", {"", gbk("失效"), "m1", std::nullopt});
  std::string rec;
  auto server = start_server({"--reply", "UC[]https://uc.example/s/1?public=1[]0[]S1[]SIGN[]g.7z[]M[]g.exe[]"
                                         "https://q.example/2[]0[]Quark[]S2"},
                             rec);
  ASSERT_TRUE(server);
  open(address(server), "127.0.0.1:9");
  ASSERT_TRUE(pump_until([&] { return trace.has("send beiyonguc"); }));
  close_and_settle(rec);
  EXPECT_EQ(fakes.calls().at(0).link, "https://uc.example/s/1");
  EXPECT_EQ(state.get(&StateFields::line1_link), "https://uc.example/s/1");
  EXPECT_EQ(state.get(&StateFields::line1_error), gbk("失效"));
}

}  // namespace
}  // namespace morwent::test
