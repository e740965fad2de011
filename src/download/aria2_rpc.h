#pragma once
// Client of the local aria2 JSON-RPC interface: submit a download, resume
// it, query it (turned into display texts) and remove it. No state is kept
// between calls; the gid travels by reference, because a query may replace
// it with the follow-up download's gid.

#include <string>
#include <string_view>

#include "util/text.h"

namespace morwent {

class DownloaderState;

// What one aria2.tellStatus query shows. Texts are GBK unless noted.
struct DownloadStatus {
  std::string gid;            // the gid in use (the follow-up gid when there is one)
  std::string file_name;      // UTF-16LE bytes
  std::string total;          // sizes as format_size writes them
  std::string completed;
  std::string download_speed;
  std::string upload_speed;
  std::string percent;         // integer as text; "0" while the total is unknown
  std::string remaining_time;  // "h:m:s"; empty while nothing is being received
  std::string speed_lines;
  std::string connections_line;
  std::string status_word;
  std::string error_text;  // only for status "error"
};

// 1023 -> "1023Byte", 1536 -> "1.5KB", 1073741824 -> "1GB"; "MaxSize" from 1024 PB on.
std::string format_size(double bytes);

// Whole seconds since 1970-01-01 08:00:00 up to the local time, followed by
// the millisecond as three digits.
std::string rpc_time_stamp();

// "http://127.0.0.1:" + port + "/jsonrpc?tm=" + a fresh time stamp.
std::string rpc_endpoint(std::string_view port);

// aria2's exit-status messages; codes outside 1..32 give the message of 1.
std::string aria2_error_message(int code);
// "active" -> "下载" and so on; unknown words come back unchanged.
std::string aria2_status_word(std::string_view status);

// Reads one tellStatus reply (UTF-8, as aria2 sent it). `gid` is the gid the
// reply belongs to; `with_seeders` selects the connections line with seeders.
DownloadStatus read_tell_status(std::string_view reply_utf8, std::string gid, bool with_seeders);

class Aria2Rpc {
 public:
  Aria2Rpc(std::string port, std::string secret);
  // Takes rpc_port and rpc_secret from the state.
  static Aria2Rpc from_state(const DownloaderState& state);

  // aria2.addUri; the new gid, or "" on failure. Empty `continue_flag`,
  // `file_allocation`, `split` become "true", "prealloc", "32"; backslashes
  // in `dir` become forward slashes.
  std::string rpc_add_uri(std::string_view uri, std::string_view out, std::string_view dir,
                          std::string_view referer, std::string_view header, std::string_view user_agent,
                          std::string_view continue_flag, std::string_view file_allocation,
                          std::string_view split) const;
  // Queries once (which may move `gid` to the follow-up), then aria2.unpause.
  void rpc_unpause(std::string& gid) const;
  // kind 11, 12 or 99: connections line with seeders.
  DownloadStatus rpc_tell_status(std::string& gid, int kind = 0) const;
  // Queries once, then aria2.forceRemove and aria2.removeDownloadResult.
  void rpc_remove(std::string& gid) const;

  // The request texts (GBK), as posted after conversion to UTF-8.
  std::string add_uri_request(std::string_view uri, std::string_view out, std::string_view dir,
                              std::string_view referer, std::string_view header, std::string_view user_agent,
                              std::string_view continue_flag, std::string_view file_allocation,
                              std::string_view split) const;
  std::string gid_request(std::string_view method, std::string_view gid) const;
  std::string tell_status_request(std::string_view gid) const;

  // Posts a GBK request text; returns the reply body as received.
  std::string post(std::string_view request) const;

  const std::string& port() const { return port_; }

 private:
  std::string port_;
  std::string secret_;
};

}  // namespace morwent
