#pragma once
// A running tools/peers/http_peer.py with its script and recordings in a
// private folder. Requests are recorded before they are answered, so once
// a client has its answer the request is readable here.

#include "../support/ports.h"
#include "../support/peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace morwent::test {

class HttpPeerSession {
 public:
  // script: the peer's JSON rules. tls: serve HTTPS with a fresh test CA.
  explicit HttpPeerSession(const std::string& script, bool tls = false, std::vector<std::string> extra = {}) {
    write_file(dir_.path() + "/script.json", script);
    std::vector<std::string> args{"--script", dir_.path() + "/script.json", "--record-dir", dir_.path() + "/raw",
                                  "--record", dir_.path() + "/record.jsonl"};
    if (tls) {
      args.push_back("--tls-auto");
      args.push_back(dir_.path() + "/tls");
    }
    args.insert(args.end(), extra.begin(), extra.end());
    peer_ = PeerProcess::start("http_peer.py", args);
    tls_ = tls;
  }

  explicit operator bool() const { return static_cast<bool>(peer_); }
  int port() const { return peer_.port(); }
  std::string host_port() const { return "127.0.0.1:" + std::to_string(port()); }
  std::string url(const std::string& path) const {
    return std::string(tls_ ? "https://" : "http://") + host_port() + path;
  }
  std::string ca_file() const { return dir_.path() + "/tls/test-ca.pem"; }
  const std::string& dir() const { return dir_.path(); }

  // Raw bytes of request number n (from 1), "" when there is none.
  std::string request(int n) const { return read_file(dir_.path() + "/raw/" + std::to_string(n) + ".req"); }
  int request_count() const {
    std::error_code ec;
    int count = 0;
    for (auto it = std::filesystem::directory_iterator(dir_.path() + "/raw", ec);
         !ec && it != std::filesystem::directory_iterator(); ++it)
      ++count;
    return count;
  }
  // The JSON lines of --record (see tools/peers/http_peer.py).
  std::string record() const { return read_file(dir_.path() + "/record.jsonl"); }
  // The connection number of every recorded request, in order.
  std::vector<int> connections() const {
    std::vector<int> out;
    std::string all = read_file(dir_.path() + "/record.jsonl");
    for (std::size_t at = all.find("\"conn\": "); at != std::string::npos; at = all.find("\"conn\": ", at + 1))
      out.push_back(std::atoi(all.c_str() + at + 8));
    return out;
  }

 private:
  TempDir dir_;
  PeerProcess peer_;
  bool tls_ = false;
};


}  // namespace morwent::test
