#pragma once
// Starts one of the local stand-ins of tools/peers/ for a test and stops it
// afterwards. Every peer takes "--port 0" (an ephemeral port on 127.0.0.1)
// and prints "READY <port>" on its standard output once it listens.

#include <string>
#include <sys/types.h>
#include <vector>

namespace morwent::test {

class PeerProcess {
 public:
  PeerProcess() = default;
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;
  PeerProcess(PeerProcess&& other) noexcept;
  PeerProcess& operator=(PeerProcess&& other) noexcept;
  ~PeerProcess();

  // script is relative to tools/peers/. Returns a peer with port() == 0 when
  // it did not come up within a generous time.
  static PeerProcess start(const std::string& script, const std::vector<std::string>& args = {});

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  explicit operator bool() const { return port_ != 0; }
  void stop();

 private:
  pid_t pid_ = 0;
  int port_ = 0;
};

// A fresh private folder removed with everything in it at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }  // no trailing '/'
 private:
  std::string path_;
};

std::string source_dir();  // the repository root
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);

}  // namespace morwent::test
