/*
 * Runs a loopback HTTP listener on its own thread. It reads one request per connection, records
 * the body under a mutex and answers 200 with whatever the reply function returns for that body.
 * The constructor binds to a port the system picks, reads the port back and starts serve().
 * serve() polls the listening socket and a wake pipe and handles connections one at a time on that
 * thread. The destructor writes a byte to the pipe so poll returns, joins the thread, and only
 * then closes the descriptors.
 */
#include "canned_rpc_server.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

namespace morwent::test {

CannedRpcServer::CannedRpcServer(std::function<std::string(const std::string&)> reply) : reply_(std::move(reply)) {
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // Any setup failure returns before the port is recorded or the thread starts. port_ then stays 0
  // and the destructor has no thread to join.
  if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listen_fd_, 16) != 0 || getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      pipe2(wake_, O_CLOEXEC) != 0)
    return;
  port_ = ntohs(addr.sin_port);
  // The thread starts last, so serve() only ever sees a listening socket and a pipe that are
  // already open.
  thread_ = std::thread([this] { serve(); });
}

CannedRpcServer::~CannedRpcServer() {
  if (thread_.joinable()) {
    // One byte on the pipe wakes poll in serve(); join must wait for that, or the descriptors
    // below would close under a running thread.
    char c = 0;
    (void)!write(wake_[1], &c, 1);
    thread_.join();
  }
  for (int fd : {listen_fd_, wake_[0], wake_[1]})
    if (fd >= 0) close(fd);
}

std::vector<std::string> CannedRpcServer::bodies() const {
  std::lock_guard lock(mutex_);
  return bodies_;
}

void CannedRpcServer::serve() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    // A failed poll, for example one interrupted by a signal, just retries.
    if (poll(fds, 2, -1) < 0) continue;
    // Any event on the wake pipe ends the loop, even if a connection is still waiting to be
    // accepted.
    if (fds[1].revents) return;
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) handle(fd);
  }
}

// One request per connection; the reply closes it.
void CannedRpcServer::handle(int fd) {
  std::string data;
  char buf[4096];
  std::size_t header_end = std::string::npos;
  std::size_t length = 0;
  for (;;) {
    // Stops once the header block and the declared body have arrived. For example, header_end 40
    // and Content-Length 10 need 40 + 4 + 10 = 54 bytes.
    if (header_end != std::string::npos && data.size() >= header_end + 4 + length) break;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    data.append(buf, static_cast<std::size_t>(n));
    if (header_end == std::string::npos && (header_end = data.find("\r\n\r\n")) != std::string::npos) {
      std::string head = data.substr(0, header_end);
      for (std::size_t at = 0; at < head.size();) {
        std::size_t eol = head.find("\r\n", at);
        std::string line = head.substr(at, eol == std::string::npos ? std::string::npos : eol - at);
        // The name is matched without case, and strtoul skips the spaces after the colon. If
        // several Content-Length lines appear, the last one wins.
        if (strncasecmp(line.c_str(), "content-length:", 15) == 0) length = std::strtoul(line.c_str() + 15, nullptr, 10);
        if (eol == std::string::npos) break;
        at = eol + 2;
      }
    }
  }
  // Without a blank line the recorded body is empty. If the peer closed early, substr gives only
  // the bytes that arrived.
  std::string body = header_end == std::string::npos ? std::string() : data.substr(header_end + 4, length);
  {
    std::lock_guard lock(mutex_);
    bodies_.push_back(body);
  }
  std::string reply = reply_(body);
  std::string response = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                         std::to_string(reply.size()) + "\r\nConnection: close\r\n\r\n" + reply;
  (void)!write(fd, response.data(), response.size());
  close(fd);
}

}  // namespace morwent::test
