/*
 * Tests `resolve_uc_backup` against the uc_share.py peer, which records each raw request in its
 * own folder. Each call sends one POST whose body wraps link and code in braces. The outcome's
 * link and cookie come from the reply. The header block is always built around the cookie, even
 * when the reply gives nothing or the service cannot be reached.
 */
#include "resolve/uc_backup.h"

#include <gtest/gtest.h>

#include "../support/recording_ui.h"
#include "platform/event_loop.h"
#include "service_peers.h"
#include "util/code_page.h"

namespace morwent {
namespace {

using test::http_request;
using test::ServicePeer;

// The fixed start of the block, before the cookie, referer and client agent lines.
const std::string kUcHeaderHead =
    "Connection: keep-alive\r\naccept: */*\r\naccept-encoding: gzip, deflate, br\r\n"
    "cache-control: no-store, no-cache, must-revalidate, proxy-revalidate, max-age=0\r\nuser-agent: node-fetch\r\n";
const std::string kUcClientAgentLine =
    "user-agent: Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "uc-cloud-drive/1.1.2 Chrome/100.0.4896.160 Electron/18.3.5.6-ff79f81fe4 Safari/537.36 Channel/ucpan_other_ch";

// An empty cookie still yields a "cookie: " line, which is what the failure cases expect.
std::string uc_header(const std::string& cookie) {
  return kUcHeaderHead + "cookie: " + cookie + "\r\nreferer: https://drive.uc.example/\r\n" + kUcClientAgentLine;
}

class UcBackupTest : public testing::Test {
 protected:
  UcBackupTest() { settings.uc_drive_host = "drive.uc.example"; }

  // The `ServicePeer` constructor appends the record folder and the record file to `args`.
  ServicePeer start(std::vector<std::string> args) { return ServicePeer("uc_share.py", std::move(args)); }

  EventLoop loop;
  test::RecordingUi ui;
  DownloaderState state;
  Settings settings;
  AppContext ctx{state, settings, ui, loop, "", ""};
};

// The body is "{" + link + "+" + code + "}", converted from GBK to UTF-8. The '+' stays even when
// the code is empty.
TEST_F(UcBackupTest, SendsLinkPlusCodeBetweenBracesAsUtf8) {
  ServicePeer peer = start({"--link", "http://files.example/game.7z", "--cookie", "__puus=9; x=1"});
  ASSERT_TRUE(peer);
  struct Case {
    std::string link, code, body;
  };
  const std::vector<Case> cases = {
      {"https://drive.uc.cn/s/abc", "", "{https://drive.uc.cn/s/abc+}"},
      {"https://drive.uc.cn/s/abc", "x9", "{https://drive.uc.cn/s/abc+x9}"},
      {gbk("https://drive.uc.cn/s/游戏"), gbk("码"), "{https://drive.uc.cn/s/游戏+码}"},
  };
  // The peer numbers its raw request files from 1, and each case sends exactly one request, so
  // `++n` tracks them.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    UcBackupOutcome out = resolve_uc_backup(ctx, peer.host_port(), c.link, c.code);
    // The whole request is compared byte for byte, including header order. Content-Length is the
    // size of the UTF-8 body, not of the GBK input.
    EXPECT_EQ(peer.request(++n),
              http_request("POST /ucdrive_share HTTP/1.1",
                           {"Host: " + peer.host_port(), "Accept: */*", kFixedUserAgentLine,
                            "Content-Length: " + std::to_string(c.body.size()),
                            "Content-Type: application/x-www-form-urlencoded"},
                           c.body));
    EXPECT_EQ(out.direct_url, "http://files.example/game.7z");
    EXPECT_EQ(out.uc_header, uc_header("__puus=9; x=1"));
  }
}

TEST_F(UcBackupTest, ReadsLinkAndCookieAndAlwaysGivesTheHeaderBlock) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string direct_url;
    std::string cookie;
  };
  const std::vector<Case> cases = {
      {"link and cookie", {"--link", "http://f.example/a.7z", "--cookie", "k=v"}, "http://f.example/a.7z", "k=v"},
      {"link without cookie", {"--link", "http://f.example/a.7z"}, "http://f.example/a.7z", ""},
      {"busy, no link", {"--link", "http://f.example/a.7z", "--cookie", "k=v", "--fail-first", "5"}, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServicePeer peer = start(c.args);
    ASSERT_TRUE(peer);
    UcBackupOutcome out = resolve_uc_backup(ctx, peer.host_port(), "https://drive.uc.cn/s/abc", "");
    EXPECT_EQ(out.direct_url, c.direct_url);
    EXPECT_EQ(out.uc_header, uc_header(c.cookie));
  }
}

TEST_F(UcBackupTest, UnreachableServiceGivesNoLinkAndAnEmptyCookie) {
  // A port that refuses connections: no reply at all still yields the block with an empty cookie.
  test::RefusingPort refusing;
  UcBackupOutcome out = resolve_uc_backup(ctx, refusing.address(), "https://drive.uc.cn/s/abc", "1");
  EXPECT_EQ(out.direct_url, "");
  EXPECT_EQ(out.uc_header, uc_header(""));
}

}  // namespace
}  // namespace morwent
