#pragma once
// The configuration channel's TCP client: a blocking connect with the
// system's own time-out, sends of whole texts, and one "data arrived" event
// on the UI thread per read notification, carrying every byte available at
// that moment. A connection made on any thread delivers its events to the
// UI thread. Safe to use from several threads.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/ui.h"

namespace morwent {

class TcpClient {
 public:
  // Runs on the UI thread with the bytes of one notification.
  using DataHandler = std::function<void(std::string bytes)>;

  explicit TcpClient(UiDispatcher& dispatcher);
  ~TcpClient();  // disconnects; events still queued for the UI thread are dropped
  TcpClient(const TcpClient&) = delete;
  TcpClient& operator=(const TcpClient&) = delete;

  void set_data_handler(DataHandler handler);

  // Blocks until the TCP handshake succeeded or failed (no time-out of our
  // own). Replaces an earlier connection. False too when shutdown() ran.
  bool connect(std::string_view host, int port);
  // "host:port".
  bool connect(std::string_view address);

  // Hands every byte to the socket; false when not connected or on error.
  bool send(std::string_view bytes);

  // Closes the connection; events of it not yet delivered are dropped.
  void disconnect();

  // For teardown from another thread: makes a connect in progress return
  // false at once, and every later one too.
  void shutdown();

  bool connected() const;

 private:
  struct Shared;
  struct Connection {
    int fd = -1;
    int stop_fd = -1;  // eventfd that ends the reader
    std::uint64_t serial = 0;
    std::thread reader;
  };

  static void read_loop(std::shared_ptr<Shared> shared, UiDispatcher* dispatcher, int fd, int stop_fd,
                        std::uint64_t serial);
  static void close_connection(Connection& conn);

  UiDispatcher& dispatcher_;
  std::shared_ptr<Shared> shared_;
  int wake_fd_ = -1;  // eventfd signalled by shutdown()
  std::atomic<bool> shut_{false};
  mutable std::mutex mutex_;  // guards conn_; held across a send
  Connection conn_;
};

// Splits "host:port"; false when there is no valid port.
bool split_host_port(std::string_view address, std::string& host, int& port);

}  // namespace morwent
