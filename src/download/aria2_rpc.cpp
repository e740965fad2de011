/*
 * Talks to aria2's JSON-RPC interface and turns its replies into display texts. `Aria2Rpc` holds
 * the port and secret, builds each request with escaped values and posts it through `http_request`
 * to a time-stamped loopback URL. `read_tell_status` turns a tellStatus reply into a
 * DownloadStatus with sizes, speeds, percent, time left, status words and the file name.
 * `rpc_tell_status` first follows a download's follow-up gid and hands the new gid back to the
 * caller, and `rpc_unpause` and `rpc_remove` act on that updated gid. The helpers above handle
 * number formatting, GBK-aware slashes and raw byte extraction.
 */
#include "download/aria2_rpc.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "download/http_request.h"
#include "state/downloader_state.h"
#include "util/code_page.h"
#include "util/json/script_json.h"
#include "util/text.h"

namespace morwent {

namespace {

// `to_chars` without a precision writes the shortest text that reads back as the same double. For
// example, 1.5 gives "1.5" and 1024 gives "1024".
std::string shortest_decimal(double value) {
  char buf[64];
  auto result = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, result.ptr);
}

// `strtod` reads the longest numeric prefix, so "12ab" gives 12 and "abc" gives 0. Infinity and
// NaN also become 0.
double number_of(std::string_view text) {
  if (text.empty()) return 0;
  std::string copy(text);
  char* end = nullptr;
  double value = std::strtod(copy.c_str(), &end);
  return std::isfinite(value) ? value : 0;
}

// Replaces every backslash by a forward slash, stepping over GBK characters.
std::string forward_slashes(std::string_view text) {
  std::string out(text);
  for (std::size_t i = 0; i < out.size(); ++i) {
    auto c = static_cast<unsigned char>(out[i]);
    // The byte after a GBK lead byte is skipped, so a trail byte equal to '\' is kept.
    if (gbk_lead_byte(c) && i + 1 < out.size()) {
      ++i;
    } else if (c == '\\') {
      out[i] = '/';
    }
  }
  return out;
}

std::string_view or_default(std::string_view value, std::string_view fallback) {
  return value.empty() ? fallback : value;
}

// Byte search: the raw reply is UTF-8, so GBK character stepping would pair
// its bytes wrongly.
std::string bytes_between(std::string_view text, std::string_view left, std::string_view right) {
  // Returns "" when either marker is missing. The first `left` in the text is used.
  auto start = text.find(left);
  if (start == std::string_view::npos) return {};
  start += left.size();
  auto end = text.find(right, start);
  if (end == std::string_view::npos) return {};
  return std::string(text.substr(start, end - start));
}

// The one-parameter requests all share this shape.
std::string quoted(std::string_view text) { return "\"" + json_string_content(text) + "\""; }

}  // namespace

std::string format_size(double bytes) {
  constexpr double kTolerance = 1e-7;
  // The tolerance lets a value a hair under 1024, such as 1023.99999999 after division, move up a
  // unit instead of printing as 1024 of the smaller unit.
  if (bytes < 1024 - kTolerance) return shortest_decimal(bytes) + "Byte";
  static constexpr std::array<const char*, 6> kUnits{"Byte", "KB", "MB", "GB", "TB", "PB"};
  int divisions = 0;
  double value = bytes;
  while (!(value < 1024 - kTolerance)) {
    value /= 1024;
    ++divisions;
  }
  // Six or more divisions means at least 1024^6 bytes, which is past "PB".
  if (divisions + 1 > static_cast<int>(kUnits.size())) return "MaxSize";
  // Example: 1234567 bytes divided twice gives 1.17737. That rounds to 1.18, so the text is
  // "1.18MB".
  return shortest_decimal(std::round(value * 100) / 100) + kUnits[divisions];
}

std::string rpc_time_stamp() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::tm local{};
  localtime_r(&now.tv_sec, &local);
  // The wall-clock reading taken as if it were UTC, counted from 08:00 of
  // 1970-01-01: on a UTC+8 machine that is the Unix time.
  std::int64_t seconds = static_cast<std::int64_t>(timegm(&local)) - 8 * 3600;
  // The millisecond part, 0 to 999, is padded to three digits. For example, 7 ms gives "007", so
  // the stamp is seconds followed by exactly three more digits.
  return std::to_string(seconds) + pad_zeros(std::to_string(now.tv_nsec / 1000000), 3);
}

std::string rpc_endpoint(std::string_view port) {
  // A new `tm` value per call makes every request URL different.
  return "http://127.0.0.1:" + std::string(port) + "/jsonrpc?tm=" + rpc_time_stamp();
}

std::string aria2_error_message(int code) {
  static constexpr std::array<const char*, 32> kMessages{
      "未知错误",
      "任务超时",
      "找不到资源",
      "指定数量的“资源未找到”错误",
      "下载失败，因为下载速度太慢",
      "网络问题",
      "还有未完成的下载",
      "当需要完成下载时，远程服务器不支持恢复",
      "磁盘空间不足",
      "块长度错误",
      "请勿下载相同文件",
      "请勿下载相同的信息散列的洪流",
      "文件已经存在",
      "重命名文件失败",
      "不能打开已有文件",
      "不能创建新的文件",
      "发生文件I/O错误",
      "无法创建目录",
      "名称解析失败",
      "无法解析该文档",
      "FTP命令失败",
      "HTTP响应超时或响应错误",
      "太多改变发生",
      "HTTP授权失败",
      "无法解析bencoded文件（通常是“种子”文件）",
      "“种子”文件被损坏或丢失的信息",
      "磁力链不正确",
      "不正确参数",
      "由于临时超载或维护，远程服务器无法处理请求",
      "无法解析RPC请求",
      "保留错误",
      "校验和失败",
  };
  // Code N selects entry N-1. Zero, negative and larger codes all fall back to the first entry.
  if (code < 1 || code > static_cast<int>(kMessages.size())) code = 1;
  return gbk(kMessages[static_cast<std::size_t>(code - 1)]);
}

std::string aria2_status_word(std::string_view status) {
  if (status == "active") return gbk("下载");
  if (status == "paused") return gbk("暂停");
  if (status == "waiting") return gbk("开始中");
  if (status == "complete") return gbk("完成");
  if (status == "removed") return gbk("无项目");
  // Any other status, including "error", is returned unchanged.
  return std::string(status);
}

DownloadStatus read_tell_status(std::string_view reply_utf8, std::string gid, bool with_seeders) {
  DownloadStatus s;
  s.gid = std::move(gid);
  ScriptJson json;
  // The fields are read from the text after `utf8_to_text` conversion. The torrent name below is
  // taken from the raw UTF-8 instead.
  json.parse(utf8_to_text(reply_utf8));

  std::string status = json.get_text("result.status");
  s.status_word = aria2_status_word(status);
  if (status == "error") {
    std::string code = json.get_text("result.errorCode");
    int value = 0;
    // Only an error code that is entirely digits is used. Anything else, including an empty code,
    // becomes 0 and so the first message.
    auto [ptr, ec] = std::from_chars(code.data(), code.data() + code.size(), value);
    if (ec != std::errc() || ptr != code.data() + code.size()) value = 0;
    s.error_text = aria2_error_message(value);
  }

  double total = number_of(json.get_text("result.totalLength"));
  double completed = number_of(json.get_text("result.completedLength"));
  double down = number_of(json.get_text("result.downloadSpeed"));
  double up = number_of(json.get_text("result.uploadSpeed"));
  s.total = format_size(total);
  s.completed = format_size(completed);
  s.download_speed = format_size(down);
  s.upload_speed = format_size(up);

  // Until aria2 knows the length there is no fraction to show.
  double percent = total > 0 ? (completed / total) * 100 : 0;
  s.percent = std::to_string(static_cast<std::int64_t>(std::trunc(percent)));

  // Nothing arriving: the time left is unknown, so none is claimed.
  if (down > 0) {
    // If completed ever exceeds total, the time left is 0 rather than negative.
    double left = total > completed ? total - completed : 0;
    auto secs = static_cast<std::int64_t>(std::trunc(left / down));
    std::int64_t hours = secs / 3600;
    std::int64_t minutes = (secs / 60) % 60;
    std::int64_t rest = secs - hours * 3600 - minutes * 60;
    // Fields are not zero-padded. For example, 3725 bytes left at 1 byte/s gives 3725 s, shown as
    // "1:2:5".
    s.remaining_time = std::to_string(hours) + ":" + std::to_string(minutes) + ":" + std::to_string(rest);
  }

  s.speed_lines = gbk("下载速度;") + s.download_speed + "\r\n" + gbk("上传速度;") + s.upload_speed;
  std::string connections = json.get_text("result.connections");
  if (with_seeders) {
    s.connections_line =
        gbk("连接数;") + connections + "\r\n" + gbk("供种数;") + json.get_text("result.numSeeders");
  } else {
    s.connections_line = gbk("线程数;") + connections;
  }

  std::string name_utf8;
  if (!json.get_text("result.bittorrent.info.name").empty()) {
    // Cut from the raw reply bytes between the name key and the mode key, so the UTF-8 name is
    // never re-encoded.
    name_utf8 = bytes_between(reply_utf8, "\"info\":{\"name\":\"", "\"},\"mode\"");
  } else {
    // Without a torrent name, the name is the part of the first file's path after the last '/'.
    name_utf8 = to_utf8(text_after_last(json.get_text("result.files[0].path"), "/"));
  }
  s.file_name = bytes_to_utf16(name_utf8, kCodePageUtf8);
  return s;
}

Aria2Rpc::Aria2Rpc(std::string port, std::string secret) : port_(std::move(port)), secret_(std::move(secret)) {}

Aria2Rpc Aria2Rpc::from_state(const DownloaderState& state) {
  return Aria2Rpc(state.get(&StateFields::rpc_port), state.get(&StateFields::rpc_secret));
}

std::string Aria2Rpc::add_uri_request(std::string_view uri, std::string_view out, std::string_view dir,
                                      std::string_view referer, std::string_view header,
                                      std::string_view user_agent, std::string_view continue_flag,
                                      std::string_view file_allocation, std::string_view split) const {
  // Each value goes in once, escaped, so nothing inside a value is ever read
  // as part of the request.
  std::string r = "{\"jsonrpc\":\"2.0\",\"method\":\"aria2.addUri\",\"id\":1,\"params\":[";
  // The token and the URI are escaped values, and the URI goes in a one-element array.
  r += quoted("token:" + secret_) + ",[" + quoted(uri) + "],{";
  r += "\"out\":" + quoted(out);
  r += ",\"dir\":" + quoted(forward_slashes(dir));
  r += ",\"referer\":" + quoted(referer);
  r += ",\"header\":" + quoted(header);
  r += ",\"user-agent\":" + quoted(user_agent);
  // Empty split, continue and file-allocation values fall back to "32", "true" and "prealloc".
  // Every other value is sent as given, even when empty.
  r += ",\"split\":" + quoted(or_default(split, "32"));
  r += ",\"continue\":" + quoted(or_default(continue_flag, "true"));
  r += ",\"file-allocation\":" + quoted(or_default(file_allocation, "prealloc"));
  r += ",\"max-tries\":\"0\"}]}";
  return r;
}

std::string Aria2Rpc::gid_request(std::string_view method, std::string_view gid) const {
  return "{\"jsonrpc\":\"2.0\",\"method\":" + quoted(method) + ",\"id\":1,\"params\":[" +
         quoted("token:" + secret_) + "," + quoted(gid) + "]}";
}

std::string Aria2Rpc::tell_status_request(std::string_view gid) const {
  return "{\"jsonrpc\":\"2.0\",\"method\":\"aria2.tellStatus\",\"id\":1,\"params\":[" + quoted("token:" + secret_) +
         "," + quoted(gid) +
         ",[\"gid\",\"status\",\"errorCode\",\"totalLength\",\"completedLength\",\"connections\",\"numSeeders\","
         "\"downloadSpeed\",\"uploadSpeed\",\"followedBy\",\"dir\",\"files\",\"bittorrent\"]]}";
}

std::string Aria2Rpc::post(std::string_view request) const {
  // Each post is one `http_request` call to a fresh endpoint URL, with the request converted to
  // UTF-8. The reply text is returned raw.
  return http_request(rpc_endpoint(port_), 1, to_utf8(request));
}

std::string Aria2Rpc::rpc_add_uri(std::string_view uri, std::string_view out, std::string_view dir,
                                  std::string_view referer, std::string_view header, std::string_view user_agent,
                                  std::string_view continue_flag, std::string_view file_allocation,
                                  std::string_view split) const {
  std::string reply =
      post(add_uri_request(uri, out, dir, referer, header, user_agent, continue_flag, file_allocation, split));
  ScriptJson json;
  json.parse(reply);
  // The gid of the new download, or "" when the reply has no result.
  return json.get_text("result");
}

void Aria2Rpc::rpc_unpause(std::string& gid) const {
  // This may replace `gid` with a follow-up download's gid, so the unpause goes to that follow-up.
  rpc_tell_status(gid);
  post(gid_request("aria2.unpause", gid));
}

DownloadStatus Aria2Rpc::rpc_tell_status(std::string& gid, int kind) const {
  std::string reply = post(tell_status_request(gid));
  // Only these kind values get the seeders line, unless a follow-up is found below.
  bool with_seeders = kind == 11 || kind == 12 || kind == 99;
  ScriptJson json;
  json.parse(utf8_to_text(reply));
  // aria2 lists follow-ups as an array; the first one carries the download.
  std::string next = json.type_of("result.followedBy") == kScriptArray ? json.get_text("result.followedBy[0]")
                                                                       : json.get_text("result.followedBy");
  // The caller's `gid` is overwritten, and the status of the follow-up is read in a second
  // request. A followed download always shows the seeders line.
  if (!next.empty()) {
    gid = next;
    reply = post(tell_status_request(gid));
    with_seeders = true;
  }
  return read_tell_status(reply, gid, with_seeders);
}

void Aria2Rpc::rpc_remove(std::string& gid) const {
  // The status call comes first so both removals hit the follow-up gid when there is one. Neither
  // removal's reply is read.
  rpc_tell_status(gid);
  post(gid_request("aria2.forceRemove", gid));
  post(gid_request("aria2.removeDownloadResult", gid));
}

}  // namespace morwent
