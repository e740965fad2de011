#pragma once
// A stand-in for aria2's RPC port that answers with recorded replies: each
// request body is handed to a reply function, and every body is kept, so a
// test sees exactly what the client posted. 127.0.0.1, ephemeral port.

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace morwent::test {

class CannedRpcServer {
 public:
  // reply(body) -> the reply body sent back with 200.
  explicit CannedRpcServer(std::function<std::string(const std::string& body)> reply);
  ~CannedRpcServer();
  CannedRpcServer(const CannedRpcServer&) = delete;
  CannedRpcServer& operator=(const CannedRpcServer&) = delete;

  int port() const { return port_; }
  std::vector<std::string> bodies() const;

 private:
  void serve();
  void handle(int fd);

  std::function<std::string(const std::string&)> reply_;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<std::string> bodies_;
  std::thread thread_;
};

}  // namespace morwent::test
