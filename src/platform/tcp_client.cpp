/*
 * Connects to a host and port, then reads on a dedicated thread and hands each batch of received
 * bytes to the UI thread through the dispatcher. connect tries each resolved address with a
 * non-blocking connect and polls it together with wake_fd_, so shutdown() can end the wait early.
 * It then starts read_loop with a per-connection stop eventfd; close_connection signals that
 * eventfd, joins the thread and only then closes the descriptors. Posted events hold Shared weakly
 * and carry their connection's serial, so they are dropped once the client is gone or the
 * connection is closed or replaced. mutex_ guards conn_, and Shared::mutex guards the handler and
 * live_serial.
 */
#include "platform/tcp_client.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <fcntl.h>

namespace morwent {

// What queued events need after the client is gone: they hold it weakly.
struct TcpClient::Shared {
  std::mutex mutex;
  DataHandler handler;
  std::uint64_t live_serial = 0;  // the open connection; 0 when none
  // Starts at 1 so that 0 can mean no connection; each connect takes a fresh serial, so events of
  // an older connection never match live_serial.
  std::uint64_t next_serial = 1;
};

namespace {

// The counter is never read back, so once signalled the eventfd stays readable and every later
// poll on it returns at once; this is what makes shutdown() and a stop permanent.
void signal_eventfd(int fd) {
  std::uint64_t one = 1;
  while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

// Waits for fd's events or the wake fd; false when woken or on error.
bool wait_for(int fd, short events, int wake_fd, short& revents) {
  pollfd fds[2] = {{fd, events, 0}, {wake_fd, POLLIN, 0}};
  for (;;) {
    int r = ::poll(fds, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return false;
    // The wake fd is checked first, so it wins even when fd is also ready.
    if (fds[1].revents != 0) return false;
    revents = fds[0].revents;
    return true;
  }
}

}  // namespace

bool split_host_port(std::string_view address, std::string& host, int& port) {
  // The last colon splits, so "example.org:8080" gives host "example.org" and port 8080. ":80",
  // "host:" and port 0 are all rejected.
  auto colon = address.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  auto digits = address.substr(colon + 1);
  int value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size() || value <= 0 || value > 65535) return false;
  host.assign(address.substr(0, colon));
  port = value;
  return true;
}

TcpClient::TcpClient(UiDispatcher& dispatcher)
    : dispatcher_(dispatcher), shared_(std::make_shared<Shared>()), wake_fd_(::eventfd(0, EFD_CLOEXEC)) {}

// shutdown() comes first so that a connect blocked on another thread returns.
TcpClient::~TcpClient() {
  shutdown();
  disconnect();
  {
    std::lock_guard lock(shared_->mutex);
    shared_->handler = nullptr;
  }
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

void TcpClient::set_data_handler(DataHandler handler) {
  std::lock_guard lock(shared_->mutex);
  shared_->handler = std::move(handler);
}

void TcpClient::shutdown() {
  shut_ = true;
  if (wake_fd_ >= 0) signal_eventfd(wake_fd_);
}

bool TcpClient::connect(std::string_view address) {
  std::string host;
  int port = 0;
  if (!split_host_port(address, host, port)) return false;
  return connect(host, port);
}

bool TcpClient::connect(std::string_view host_view, int port) {
  disconnect();
  // wake_fd_ is -1 when eventfd failed in the constructor; no connect is possible then.
  if (wake_fd_ < 0 || shut_) return false;
  std::string host(host_view);
  std::string service = std::to_string(port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr) return false;

  int fd = -1;
  for (addrinfo* ai = found; ai != nullptr && fd < 0; ai = ai->ai_next) {
    int s = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (s < 0) continue;
    // Non-blocking only so that teardown can cut the wait short; the
    // handshake still ends on the kernel's own time-out.
    int r = ::connect(s, ai->ai_addr, ai->ai_addrlen);
    bool ok = r == 0;
    if (!ok && errno == EINPROGRESS) {
      short revents = 0;
      // False means shutdown() ran or poll failed, and this address counts as failed.
      if (wait_for(s, POLLOUT, wake_fd_, revents)) {
        int err = 0;
        socklen_t len = sizeof err;
        ok = ::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
      }
    }
    if (ok) {
      fd = s;
    } else {
      ::close(s);
    }
  }
  ::freeaddrinfo(found);
  // shutdown() may have arrived after the handshake succeeded.
  if (fd >= 0 && shut_) {
    ::close(fd);
    fd = -1;
  }
  if (fd < 0) return false;

  // send relies on blocking writes to push every byte, while the reader asks for MSG_DONTWAIT on
  // each recv.
  int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  int stop_fd = ::eventfd(0, EFD_CLOEXEC);
  if (stop_fd < 0) {
    ::close(fd);
    return false;
  }

  // The serial is made live before the reader starts, so the reader's first events already match.
  std::uint64_t serial;
  {
    std::lock_guard lock(shared_->mutex);
    serial = shared_->next_serial++;
    shared_->live_serial = serial;
  }
  Connection fresh;
  fresh.fd = fd;
  fresh.stop_fd = stop_fd;
  fresh.serial = serial;
  fresh.reader = std::thread(read_loop, shared_, &dispatcher_, fd, stop_fd, serial);
  Connection old;
  {
    std::lock_guard lock(mutex_);
    old = std::move(conn_);
    conn_ = std::move(fresh);
  }
  close_connection(old);  // only when another thread connected meanwhile
  return true;
}

bool TcpClient::send(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  // mutex_ is held through a blocking send, so disconnect and connect wait until it ends.
  if (conn_.fd < 0) return false;
  while (!bytes.empty()) {
    ssize_t n = ::send(conn_.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 also counts as failure, so the loop cannot spin.
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void TcpClient::disconnect() {
  Connection old;
  {
    std::lock_guard lock(mutex_);
    old = std::move(conn_);
    conn_ = Connection{};
  }
  if (old.fd < 0) return;
  {
    std::lock_guard lock(shared_->mutex);
    // Cleared before the reader is joined, so events it already queued find no match and are
    // dropped.
    if (shared_->live_serial == old.serial) shared_->live_serial = 0;
  }
  close_connection(old);
}

bool TcpClient::connected() const {
  std::lock_guard lock(mutex_);
  return conn_.fd >= 0;
}

void TcpClient::close_connection(Connection& conn) {
  if (conn.fd < 0) return;
  signal_eventfd(conn.stop_fd);
  if (conn.reader.joinable()) conn.reader.join();
  // Closed only after the reader is gone, so it never reads a reused fd.
  ::close(conn.fd);
  ::close(conn.stop_fd);
  conn.fd = -1;
  conn.stop_fd = -1;
}

void TcpClient::read_loop(std::shared_ptr<Shared> shared, UiDispatcher* dispatcher, int fd, int stop_fd,
                          std::uint64_t serial) {
  // The reader keeps only a weak reference, so Shared lives exactly as long as the client does.
  std::weak_ptr<Shared> weak = shared;
  shared.reset();
  for (;;) {
    short revents = 0;
    if (!wait_for(fd, POLLIN, stop_fd, revents)) return;
    int available = 0;
    if (::ioctl(fd, FIONREAD, &available) != 0) return;
    std::string bytes;
    if (available > 0) {
      bytes.resize(static_cast<std::size_t>(available));
      ssize_t n = ::recv(fd, bytes.data(), bytes.size(), MSG_DONTWAIT);
      bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    }
    // Then whatever arrived meanwhile, 1024 bytes at a time.
    for (;;) {
      char buf[1024];
      ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // 0 with nothing read: the server closed; that notification has no handler.
        if (n == 0 && bytes.empty()) return;
        // A real error with nothing read ends the reader; bytes already read are still delivered
        // first.
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && bytes.empty()) return;
        break;
      }
      bytes.append(buf, static_cast<std::size_t>(n));
    }
    // A wake with nothing to read goes back to waiting.
    if (bytes.empty()) continue;
    dispatcher->post([weak, serial, bytes = std::move(bytes)]() mutable {
      auto shared = weak.lock();
      if (!shared) return;
      DataHandler handler;
      {
        std::lock_guard lock(shared->mutex);
        if (shared->live_serial != serial) return;
        handler = shared->handler;
      }
      // The handler is called outside the lock, so it may call set_data_handler or disconnect
      // without deadlocking.
      if (handler) handler(std::move(bytes));
    });
  }
}

}  // namespace morwent
