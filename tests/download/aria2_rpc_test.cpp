/*
 * Tests the aria2 JSON-RPC client in two layers. The first is the pure helpers: size formatting,
 * JSON string escaping, the time stamp, and read_tell_status turning a tellStatus reply into
 * display texts, all checked against recorded replies. The second is Aria2Rpc posting to a
 * CannedRpcServer that answers each body from a lambda and keeps every body it receives. Those
 * kept bodies are then parsed to check method, token, parameters and call order, including how a
 * followedBy gid replaces the caller's gid.
 */
#include "download/aria2_rpc.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

#include "canned_rpc_server.h"
#include "util/code_page.h"
#include "util/json/script_json.h"

namespace morwent {
namespace {

// Replies as aria2 1.36 sends them (recorded), trimmed to one line each.
constexpr const char* kActiveReply =
    R"({"id":1,"jsonrpc":"2.0","result":{"completedLength":"1540096","connections":"1","dir":"\/tmp\/o","downloadSpeed":"1032599","files":[{"completedLength":"1048576","index":"1","length":"3000000","path":"\/tmp\/o\/c.bin","selected":"true","uris":[]}],"gid":"a0d75e0dafcebdcb","status":"active","totalLength":"3000000","uploadSpeed":"0"}})";
// The same file finished, with nothing left, so it has no remaining time.
constexpr const char* kCompleteReply =
    R"({"id":1,"jsonrpc":"2.0","result":{"completedLength":"3000000","connections":"0","dir":"\/tmp\/o","downloadSpeed":"0","errorCode":"0","files":[{"completedLength":"3000000","index":"1","length":"3000000","path":"\/tmp\/o\/c.bin","selected":"true","uris":[]}],"gid":"a0d75e0dafcebdcb","status":"complete","totalLength":"3000000","uploadSpeed":"0"}})";
// An error with code 9, which the case named disk full expects to map to its own text.
constexpr const char* kDiskFullReply =
    R"({"id":1,"jsonrpc":"2.0","result":{"completedLength":"0","connections":"0","dir":"\/tmp\/o","downloadSpeed":"0","errorCode":"9","files":[{"completedLength":"0","index":"1","length":"0","path":"\/tmp\/o\/d.bin","selected":"true","uris":[]}],"gid":"e69228ae0121fa7a","status":"error","totalLength":"0","uploadSpeed":"0"}})";
// Code 77 has no text of its own and falls back to the generic one; this reply also lacks dir.
constexpr const char* kOddErrorReply =
    R"({"id":1,"jsonrpc":"2.0","result":{"completedLength":"0","connections":"0","downloadSpeed":"0","errorCode":"77","files":[],"gid":"e69228ae0121fa7a","status":"error","totalLength":"0","uploadSpeed":"0"}})";
// A JSON-RPC error reply with no result object at all.
constexpr const char* kNotFoundReply = R"({"id":1,"jsonrpc":"2.0","error":{"code":1,"message":"GID 0000000000000001 is not found"}})";
// A paused BitTorrent download, whose display name sits in bittorrent.info.name and which reports
// a seeder count.
constexpr const char* kTorrentReply =
    R"({"id":1,"jsonrpc":"2.0","result":{"bittorrent":{"info":{"name":"游戏客户端"},"mode":"single"},"completedLength":"0","connections":"2","numSeeders":"1","downloadSpeed":"0","files":[{"path":"\/tmp\/o\/x"}],"gid":"1111222233334444","status":"paused","totalLength":"0","uploadSpeed":"0"}})";

// Sizes step by 1024 with at most two decimals, and trailing zeros are dropped: 3000000 / 1048576
// = 2.861 gives 2.86MB, and 1032599 / 1024 = 1008.397 gives 1008.4KB. A size of 1024^6 bytes gives
// MaxSize.
TEST(FormatSize, UnitsAndRounding) {
  const struct {
    double bytes;
    const char* text;
  } cases[] = {
      {0, "0Byte"},
      {1023, "1023Byte"},
      {1024, "1KB"},
      {1536, "1.5KB"},
      {1073741824, "1GB"},
      {13249974108.0, "12.34GB"},   // 12.34 * 2^30 rounded to bytes
      {1.5 * 1024 * 1024 * 1024 * 1024 * 1024, "1.5PB"},
      {1024.0 * 1024 * 1024 * 1024 * 1024 * 1024, "MaxSize"},
      {3000000, "2.86MB"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_size(c.bytes), c.text) << c.bytes;
}

TEST(JsonStringContent, EscapesWhatCouldEndTheString) {
  const std::string kana = gbk("乗");  // GBK 81 5C: the trail byte is a backslash
  ASSERT_EQ(kana, "\x81\x5c");
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", "plain"},
      {"a\"b", "a\\\"b"},
      {"C:\\x", "C:\\\\x"},
      {"l1\r\nl2\t", "l1\\r\\nl2\\t"},
      {std::string("\x01\x1f", 2), "\\u0001\\u001f"},
      {kana + "\"", kana + "\\\""},
  };
  for (const auto& c : cases) EXPECT_EQ(json_string_content(c.in), c.out) << c.in;
}

// With the zone moved to UTC+8, the stamp must still be plain Unix milliseconds lying between two
// system-clock readings taken around the call; TZ is restored before any assertion can return
// early.
TEST(RpcTimeStamp, IsUnixMillisecondsOnAUtcPlus8Clock) {
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  setenv("TZ", "CST-8", 1);  // POSIX form of UTC+8
  tzset();
  auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch()).count();
  std::string stamp = rpc_time_stamp();
  auto after = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch()).count();
  if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
  ASSERT_FALSE(stamp.empty());
  EXPECT_EQ(stamp.find_first_not_of("0123456789"), std::string::npos);
  long long value = std::stoll(stamp);
  EXPECT_GE(value, before);
  EXPECT_LE(value, after);
}

// Each reply is read as gid g1 and compared on every display text. Example: 1540096 of 3000000 is
// 51 percent, and the 1459904 bytes left at 1032599 bytes/s take 1 s, shown as 0:0:1. Replies with
// no result still give 0Byte sizes, 0 percent and an empty status word.
TEST(ReadTellStatus, RecordedReplies) {
  const struct {
    const char* name;
    const char* reply;
    std::string status_word, error_text, total, completed, speed, percent, remaining, connections;
  } cases[] = {
      {"active", kActiveReply, gbk("下载"), "", "2.86MB", "1.47MB", "1008.4KB", "51", "0:0:1", gbk("线程数;") + "1"},
      {"complete", kCompleteReply, gbk("完成"), "", "2.86MB", "2.86MB", "0Byte", "100", "", gbk("线程数;") + "0"},
      {"disk full", kDiskFullReply, "error", gbk("磁盘空间不足"), "0Byte", "0Byte", "0Byte", "0", "", gbk("线程数;") + "0"},
      {"unknown code", kOddErrorReply, "error", gbk("未知错误"), "0Byte", "0Byte", "0Byte", "0", "", gbk("线程数;") + "0"},
      {"no such gid", kNotFoundReply, "", "", "0Byte", "0Byte", "0Byte", "0", "", gbk("线程数;")},
      {"empty reply", "", "", "", "0Byte", "0Byte", "0Byte", "0", "", gbk("线程数;")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadStatus s = read_tell_status(c.reply, "g1", false);
    EXPECT_EQ(s.gid, "g1");
    EXPECT_EQ(s.status_word, c.status_word);
    EXPECT_EQ(s.error_text, c.error_text);
    EXPECT_EQ(s.total, c.total);
    EXPECT_EQ(s.completed, c.completed);
    EXPECT_EQ(s.download_speed, c.speed);
    EXPECT_EQ(s.percent, c.percent);
    EXPECT_EQ(s.remaining_time, c.remaining);
    EXPECT_EQ(s.connections_line, c.connections);
    // Download and upload speed are always joined by CRLF; upload is 0Byte in every one of these
    // replies.
    EXPECT_EQ(s.speed_lines, gbk("下载速度;") + c.speed + "\r\n" + gbk("上传速度;") + "0Byte");
  }
}

TEST(ReadTellStatus, PercentTruncatesAndTimeSplitsIntoHoursMinutesSeconds) {
  // 29 of 100 is 28.999... in double precision; 7384 s left at 1 byte/s.
  std::string reply = R"({"result":{"status":"active","totalLength":"7413","completedLength":"29","downloadSpeed":"1"}})";
  // 7384 s is 2 h, 3 min and 4 s, printed without zero padding.
  DownloadStatus s = read_tell_status(reply, "g", false);
  EXPECT_EQ(s.remaining_time, "2:3:4");
  // The percent is cut off rather than rounded, so 28.999... shows as 28.
  s = read_tell_status(R"({"result":{"totalLength":"100","completedLength":"29"}})", "g", false);
  EXPECT_EQ(s.percent, "28");
}

// The name is the last part of files[0].path for the plain reply and, with the flag set,
// bittorrent.info.name for the torrent reply, in both cases converted from UTF-8 to UTF-16; the
// torrent reply shows connection and seeder counts on two CRLF-joined lines.
TEST(ReadTellStatus, FileNameAsUtf16FromPathOrTorrentName) {
  DownloadStatus s = read_tell_status(kCompleteReply, "g", false);
  EXPECT_EQ(s.file_name, bytes_to_utf16("c.bin", kCodePageUtf8));
  s = read_tell_status(kTorrentReply, "g", true);
  EXPECT_EQ(s.file_name, bytes_to_utf16("游戏客户端", kCodePageUtf8));
  EXPECT_EQ(s.status_word, gbk("暂停"));
  EXPECT_EQ(s.connections_line, gbk("连接数;") + "2\r\n" + gbk("供种数;") + "1");
}

// The client against recorded replies, with every posted body kept.
class RpcAgainstRecordedReplies : public ::testing::Test {
 protected:
  // The posted bodies are turned back from UTF-8 with utf8_to_text before parsing, so their values
  // compare directly with gbk() text.
  static std::string field(const std::string& body, const char* path) {
    ScriptJson json;
    json.parse(utf8_to_text(body));
    return json.get_text(path);
  }
};

// The first query returns a complete download with followedBy, so the client queries the follow-up
// gid, reports that download instead and writes the new gid back to the caller; 1024 of 2048 gives
// 50 percent.
TEST_F(RpcAgainstRecordedReplies, FollowUpGidReplacesTheGidAndShowsSeeders) {
  test::CannedRpcServer server([](const std::string& body) -> std::string {
    if (body.find("\"first\"") != std::string::npos)
      return R"({"id":1,"jsonrpc":"2.0","result":{"followedBy":["2222333344445555"],"gid":"first","status":"complete","totalLength":"1000","completedLength":"1000"}})";
    return R"({"id":1,"jsonrpc":"2.0","result":{"gid":"2222333344445555","status":"active","connections":"4","numSeeders":"3","totalLength":"2048","completedLength":"1024","downloadSpeed":"512"}})";
  });
  ASSERT_GT(server.port(), 0);
  Aria2Rpc rpc(std::to_string(server.port()), "s3cret");
  std::string gid = "first";
  DownloadStatus s = rpc.rpc_tell_status(gid, 0);
  EXPECT_EQ(gid, "2222333344445555");
  EXPECT_EQ(s.gid, "2222333344445555");
  EXPECT_EQ(s.status_word, gbk("下载"));
  EXPECT_EQ(s.percent, "50");
  EXPECT_EQ(s.connections_line, gbk("连接数;") + "4\r\n" + gbk("供种数;") + "3");
  // Exactly two posts: the query for "first" and then the one for its follow-up.
  auto bodies = server.bodies();
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(field(bodies[0], "method"), "aria2.tellStatus");
  EXPECT_EQ(field(bodies[0], "params[0]"), "token:s3cret");
  EXPECT_EQ(field(bodies[0], "params[1]"), "first");
  EXPECT_EQ(field(bodies[0], "params[2]"),
            "gid,status,errorCode,totalLength,completedLength,connections,numSeeders,downloadSpeed,uploadSpeed,"
            "followedBy,dir,files,bittorrent");
  EXPECT_EQ(field(bodies[1], "params[1]"), "2222333344445555");
}

// The URL, token, header and folder carry quotes, CRLF and GBK bytes, and each must come back
// unchanged inside its own JSON string, so none can add or override an option such as dir. Empty
// continue, allocation and split fall back to true, prealloc and 32.
TEST_F(RpcAgainstRecordedReplies, SubmitKeepsEveryValueInsideItsString) {
  test::CannedRpcServer server([](const std::string&) { return std::string(R"({"id":1,"jsonrpc":"2.0","result":"abcd000011112222"})"); });
  Aria2Rpc rpc(std::to_string(server.port()), "tok\"en");
  const std::string url = "http://h/a\"b\",\"dir\":\"/etc";
  const std::string header = "Cookie: k=\"v\"\r\nReferer: http://r/" + gbk("文件名称");
  const struct {
    const char *cont, *alloc, *split, *want_cont, *want_alloc, *want_split;
  } cases[] = {
      {"", "", "", "true", "prealloc", "32"},
      {"", "trunc", "128", "true", "trunc", "128"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rpc.rpc_add_uri(url, gbk("客户端.7z"), "C:\\Games\\" + gbk("乗") + "\\Client", "", header, "",
                              c.cont, c.alloc, c.split),
              "abcd000011112222");
    std::string body = server.bodies().back();
    EXPECT_EQ(field(body, "method"), "aria2.addUri");
    EXPECT_EQ(field(body, "params[0]"), "token:tok\"en");
    EXPECT_EQ(field(body, "params[1][0]"), url);
    EXPECT_EQ(field(body, "params[2].out"), gbk("客户端.7z"));
    // Backslashes become slashes; the GBK character with a 0x5C trail byte stays whole.
    EXPECT_EQ(field(body, "params[2].dir"), "C:/Games/" + gbk("乗") + "/Client");
    EXPECT_EQ(field(body, "params[2].header"), header);
    EXPECT_EQ(field(body, "params[2].referer"), "");
    EXPECT_EQ(field(body, "params[2].continue"), c.want_cont);
    EXPECT_EQ(field(body, "params[2][\"file-allocation\"]"), c.want_alloc);
    EXPECT_EQ(field(body, "params[2].split"), c.want_split);
    EXPECT_EQ(field(body, "params[2][\"max-tries\"]"), "0");
    std::vector<std::string> names;
    ScriptJson json;
    json.parse(utf8_to_text(body));
    // The options object holds exactly these nine keys in this order, and params has three
    // entries: token, URI list and options.
    json.member_names(names, "params[2]");
    EXPECT_EQ(names, (std::vector<std::string>{"out", "dir", "referer", "header", "user-agent", "split", "continue",
                                               "file-allocation", "max-tries"}));
    EXPECT_EQ(json.count("params"), 3);
  }
}

// Removal queries g1, follows followedBy to g2 and queries it, then force-removes g2 and clears
// its result, leaving g2 in the caller's gid; the second query's plain OK result ends the chain.
TEST_F(RpcAgainstRecordedReplies, RemoveQueriesThenRemovesTheFollowUp) {
  test::CannedRpcServer server([](const std::string& body) -> std::string {
    if (body.find("aria2.tellStatus") != std::string::npos && body.find("\"g1\"") != std::string::npos)
      return R"({"id":1,"jsonrpc":"2.0","result":{"followedBy":["g2"],"status":"complete"}})";
    return R"({"id":1,"jsonrpc":"2.0","result":"OK"})";
  });
  Aria2Rpc rpc(std::to_string(server.port()), "t");
  std::string gid = "g1";
  rpc.rpc_remove(gid);
  EXPECT_EQ(gid, "g2");
  std::vector<std::string> calls;
  for (const auto& body : server.bodies()) calls.push_back(field(body, "method") + " " + field(body, "params[1]"));
  EXPECT_EQ(calls, (std::vector<std::string>{"aria2.tellStatus g1", "aria2.tellStatus g2", "aria2.forceRemove g2",
                                             "aria2.removeDownloadResult g2"}));
  // Resetting to g1 shows that unpause follows g1 to g2 on its own before unpausing.
  gid = "g1";
  rpc.rpc_unpause(gid);
  EXPECT_EQ(gid, "g2");
  EXPECT_EQ(field(server.bodies().back(), "method"), "aria2.unpause");
  EXPECT_EQ(field(server.bodies().back(), "params[1]"), "g2");
}

TEST_F(RpcAgainstRecordedReplies, UnreachableEngineGivesEmptyResults) {
  int port;
  {
    // The server is destroyed at the end of this block, leaving a port that nothing serves.
    test::CannedRpcServer gone([](const std::string&) { return std::string(); });
    port = gone.port();
  }
  Aria2Rpc rpc(std::to_string(port), "t");
  // A failed post gives an empty gid from add, leaves the status gid unchanged, and yields the
  // same defaults as an empty reply.
  EXPECT_EQ(rpc.rpc_add_uri("http://x/", "a", "/tmp", "", "", "", "", "", ""), "");
  std::string gid = "g";
  DownloadStatus s = rpc.rpc_tell_status(gid);
  EXPECT_EQ(gid, "g");
  EXPECT_EQ(s.total, "0Byte");
  EXPECT_EQ(s.percent, "0");
}

}  // namespace
}  // namespace morwent
