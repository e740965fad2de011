// The road of a "Quark" share line from the configuration server to the
// file: the record over the live channel, the link-parse service over
// HTTPS, and the real aria2 fetching the direct link from the file server
// with the header block the reply asked for.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "../config/channel_support.h"
#include "../download/aria2_fixture.h"
#include "download/aria2_rpc.h"
#include "resolve/parse_service.h"
#include "service_peers.h"

namespace morwent::test {
namespace {

constexpr const char* kMobileAgent =
    "Mozilla/5.0 (iPhone; CPU iPhone OS 13_2_3 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Version/13.0.3 Mobile/15E148 Safari/604.1";
constexpr const char* kQuarkAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) quark-cloud-drive/3.7.0 "
    "Chrome/100.0.4896.160 Electron/18.3.5.17-1a44cfa97d Safari/537.36 Channel/pckk_other_ch";

// The header lines of every request in the file server's record that asked for `path`.
std::vector<std::vector<std::string>> header_lines_for(const std::string& record, const std::string& path) {
  std::vector<std::vector<std::string>> out;
  std::string all = read_file(record);
  for (std::size_t start = 0, end; (end = all.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = all.substr(start, end - start);
    if (line.find("\"path\": \"" + path + "\"") == std::string::npos) continue;
    std::vector<std::string> lines;
    auto at = line.find("\"header_lines\": [");
    if (at == std::string::npos) continue;
    at += 17;
    while (at < line.size() && line[at] == '"') {
      auto close = line.find('"', at + 1);
      while (close != std::string::npos && line[close - 1] == '\\') close = line.find('"', close + 1);
      lines.push_back(line.substr(at + 1, close - at - 1));
      at = close + 1;
      if (line.compare(at, 2, ", ") == 0) at += 2;
    }
    out.push_back(lines);
  }
  return out;
}

bool has_line(const std::vector<std::string>& lines, const std::string& wanted) {
  return std::find(lines.begin(), lines.end(), wanted) != lines.end();
}

class QuarkRoadTest : public ChannelFixture {};

TEST_F(QuarkRoadTest, TheFileServerSeesTheReplysRefererCookieAndAgent) {
  const std::string files_record = dir.path() + "/files.jsonl";
  PeerProcess files = PeerProcess::start("file_server.py", {"--record", files_record});
  ASSERT_TRUE(files);
  const std::string file_path = "/gen/300000";
  const std::string direct = "http://127.0.0.1:" + std::to_string(files.port()) + file_path;
  std::unique_ptr<ServicePeer> service(new ServicePeer(ServicePeer::parse_service("[]", {"--quark-demo", direct})));
  ASSERT_TRUE(*service);
  settings.parse_service_host = service->host_port();
  settings.ca_file = service->ca_file();

  std::string rec;
  auto server = start_server({"--reply", "Quark[]https://pan.quark.example/s/m1[]0[]S1[]SIGN[]g.7z[]Morwent[]g.exe[]"
                                         "https://q.example/2[]0[]feishu[]S2"},
                             rec);
  ASSERT_TRUE(server);
  settings.config_line1 = address(server);
  settings.config_line2 = "127.0.0.1:9";
  channel = std::make_unique<ConfigChannel>(ctx, service_resolvers());
  channel->open_config_channel();
  ASSERT_TRUE(pump_until([&] { return start_enabled(); }));

  // What the start button hands the engine.
  StateFields f = state.snapshot();
  ASSERT_EQ(f.direct_url, direct);
  Aria2Engine engine;
  ASSERT_EQ(engine.result(), 0);
  Aria2Rpc rpc(engine.port(), engine.secret());
  std::string gid = rpc.rpc_add_uri(f.direct_url, f.file_name, dir.path(), "", f.request_header, "", "", "trunc", "128");
  ASSERT_FALSE(gid.empty());
  rpc.rpc_unpause(gid);
  const std::string saved = dir.path() + "/g.7z";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::error_code ec;
  while (!(std::filesystem::file_size(saved, ec) == 300000 && !std::filesystem::exists(saved + ".aria2"))) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "download did not finish";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  auto requests = header_lines_for(files_record, file_path);
  ASSERT_FALSE(requests.empty());
  for (const auto& lines : requests) {
    EXPECT_TRUE(has_line(lines, "Referer: https://drive.quark.example/s/morwent"));
    EXPECT_TRUE(has_line(lines, "Cookie: __pus=morwent-demo; __kp=7"));
    EXPECT_TRUE(has_line(lines, std::string("User-Agent: ") + kMobileAgent) ||
                has_line(lines, std::string("User-Agent: ") + kQuarkAgent));
  }
}

}  // namespace
}  // namespace morwent::test
