#pragma once
// The link-parse service, backup UC share and second parser stand-ins of
// tools/peers/, each with its script and raw request recordings in a
// private folder. Requests are recorded before they are answered, so once
// a client has its answer the request is readable here.

#include <chrono>
#include <filesystem>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <string>
#include <thread>
#include <vector>

#include "../support/ports.h"
#include "../support/peer.h"

namespace morwent::test {

class ServicePeer {
 public:
  ServicePeer(const std::string& script_name, std::vector<std::string> args) {
    args.insert(args.end(), {"--record-dir", dir_.path() + "/raw", "--record", dir_.path() + "/record.jsonl"});
    peer_ = PeerProcess::start(script_name, args);
  }

  // The link-parse service over HTTPS with a fresh test CA (ca_file()).
  static ServicePeer parse_service(const std::string& script_json, std::vector<std::string> extra = {}) {
    return ServicePeer("parse_service.py", std::move(extra), script_json);
  }

  explicit operator bool() const { return static_cast<bool>(peer_); }
  int port() const { return peer_.port(); }
  std::string host_port() const { return "127.0.0.1:" + std::to_string(port()); }
  const std::string& dir() const { return dir_.path(); }
  std::string ca_file() const { return dir_.path() + "/ca.pem"; }

  // Raw bytes (head and body) of request number n (from 1), "" when none.
  std::string request(int n) const { return read_file(dir_.path() + "/raw/" + std::to_string(n) + ".req"); }
  int request_count() const {
    std::error_code ec;
    int count = 0;
    for (auto it = std::filesystem::directory_iterator(dir_.path() + "/raw", ec);
         !ec && it != std::filesystem::directory_iterator(); ++it)
      ++count;
    return count;
  }
  // Rewrites the script; the peer re-reads it before its next answer.
  void set_script(const std::string& script_json) {
    // Written aside and renamed in, so the peer never reads half a script.
    write_file(dir_.path() + "/script.tmp", script_json);
    std::filesystem::rename(dir_.path() + "/script.tmp", dir_.path() + "/script.json");
  }

 private:
  ServicePeer(const std::string& script_name, std::vector<std::string> extra, const std::string& script_json) {
    write_file(dir_.path() + "/script.json", script_json);
    std::vector<std::string> args{"--script", dir_.path() + "/script.json", "--tls-auto", dir_.path() + "/tls",
                                  "--ca-file", dir_.path() + "/ca.pem", "--record-dir", dir_.path() + "/raw",
                                  "--record", dir_.path() + "/record.jsonl"};
    args.insert(args.end(), extra.begin(), extra.end());
    peer_ = PeerProcess::start(script_name, args);
  }

  TempDir dir_;
  PeerProcess peer_;
};

// The request a client sends: request line, header lines, blank line, body.
inline std::string http_request(const std::string& request_line, const std::vector<std::string>& header_lines,
                                const std::string& body) {
  std::string out = request_line + "\r\n";
  for (const auto& line : header_lines) out += line + "\r\n";
  return out + "\r\n" + body;
}


}  // namespace morwent::test
