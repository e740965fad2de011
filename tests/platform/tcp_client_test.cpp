/*
 * Tests TcpClient against a loopback Listener that the test accepts on and writes to by hand, with
 * a CountingLoop adopted as the UI thread. The fixture installs a data handler that records each
 * delivered chunk under a mutex and counts any delivery made off the UI thread. The client hands
 * each received chunk to the loop through post, so a test calls pump_until or run_pending before
 * handlers run. Cases cover address splitting, failed and shut-down connects, delivery of a whole
 * send as one event, large sends, dropping queued events after a disconnect or after destruction,
 * and a server close that is no data event.
 */
#include "platform/tcp_client.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/event_loop.h"

namespace morwent {
namespace {

using namespace std::chrono_literals;

// A listening socket on 127.0.0.1 that the test accepts on by hand.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 4);
    // The socket was bound to port 0, so the system chose a free port; getsockname reads it back
    // for address().
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~Listener() {
    if (peer_ >= 0) ::close(peer_);
    ::close(fd_);
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  // Only the latest accepted socket is kept, so each test accepts once.
  int accept() { return peer_ = ::accept(fd_, nullptr, nullptr); }
  void send(const std::string& bytes) { ASSERT_EQ(::send(peer_, bytes.data(), bytes.size(), 0), ssize_t(bytes.size())); }
  void close_peer() {
    ::close(peer_);
    peer_ = -1;
  }
  // Stops once size bytes have arrived, or earlier if the peer closes or recv fails, so a short
  // result shows missing data.
  std::string read_all(std::size_t size) {
    std::string out;
    char buf[65536];
    while (out.size() < size) {
      ssize_t n = ::recv(peer_, buf, sizeof buf, 0);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }

 private:
  int fd_ = -1;
  int peer_ = -1;
  int port_ = 0;
};

// Counts what is posted, so a test can tell an event is queued without running it.
class CountingLoop : public EventLoop {
 public:
  // Counts before forwarding, so posted rises while the event still waits in the queue.
  void post(std::function<void()> fn) override {
    ++posted;
    EventLoop::post(std::move(fn));
  }
  std::atomic<int> posted{0};
};

class TcpClientTest : public testing::Test {
 protected:
  TcpClientTest() {
    loop.adopt_current_thread();
    client.set_data_handler([this](std::string bytes) {
      // Any delivery on a thread other than the adopted one increments off_thread, which every
      // delivery test expects to stay 0.
      if (!loop.on_ui_thread()) ++off_thread;
      std::lock_guard lock(mutex);
      events.push_back(std::move(bytes));
    });
  }

  std::vector<std::string> received() {
    std::lock_guard lock(mutex);
    return events;
  }

  // Pumps the loop in 5 ms slices so posted data handlers run on this thread, giving up after 60
  // s.
  bool pump_until(const std::function<bool()>& cond) {
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!cond()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      loop.pump_for(5ms);
    }
    return true;
  }

  CountingLoop loop;
  std::mutex mutex;
  std::vector<std::string> events;
  std::atomic<int> off_thread{0};
  Listener server;
  // Declared last, so it is destroyed before the listener and loop it uses.
  TcpClient client{loop};
};

// Host and port come from splitting at the last colon; both must be non-empty, and the port must
// be all digits in 1 to 65535.
TEST(SplitHostPort, TakesTheLastColon) {
  struct Case {
    const char* address;
    bool ok;
    const char* host;
    int port;
  } cases[] = {
      {"127.0.0.1:5555", true, "127.0.0.1", 5555}, {"config.example:1", true, "config.example", 1},
      {"127.0.0.1", false, "", 0},                  {":5555", false, "", 0},
      {"127.0.0.1:", false, "", 0},                 {"127.0.0.1:0", false, "", 0},
      {"127.0.0.1:65536", false, "", 0},            {"127.0.0.1:55x", false, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    std::string host;
    int port = 0;
    EXPECT_EQ(split_host_port(c.address, host, port), c.ok);
    if (c.ok) {
      EXPECT_EQ(host, c.host);
      EXPECT_EQ(port, c.port);
    }
  }
}

TEST_F(TcpClientTest, ConnectFailsWhenNothingListens) {
  // The socket is bound but never listens, so a connect to its port is refused while the bound
  // socket keeps the port reserved.
  int bound = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(bound, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(bound, reinterpret_cast<sockaddr*>(&addr), &len);
  EXPECT_FALSE(client.connect("127.0.0.1", ntohs(addr.sin_port)));
  EXPECT_FALSE(client.connected());
  EXPECT_FALSE(client.send("x"));
  // An address with no colon fails in splitting, before any connection is tried.
  EXPECT_FALSE(client.connect("no port here"));
  ::close(bound);
}

TEST_F(TcpClientTest, OneEventCarriesEveryByteOfASend) {
  ASSERT_TRUE(client.connect(server.address()));
  server.accept();
  // One send on loopback lands at once, and is larger than one 1024-byte read.
  std::string block(3000, 'a');
  // Cycling letters makes any reordered, partial or doubled delivery compare unequal.
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>('a' + i % 26);
  server.send(block);
  ASSERT_TRUE(pump_until([&] { return !received().empty(); }));
  EXPECT_EQ(received(), std::vector<std::string>{block});
  EXPECT_EQ(off_thread, 0);
}

TEST_F(TcpClientTest, AConnectionMadeOnAWorkerDeliversOnTheUiThread) {
  // connect runs on a worker while this thread accepts, yet data must still reach the handler on
  // the adopted UI thread.
  std::thread worker([&] { EXPECT_TRUE(client.connect(server.address())); });
  server.accept();
  worker.join();
  server.send("1");
  ASSERT_TRUE(pump_until([&] { return !received().empty(); }));
  // The embedded NUL shows bytes are handled by length and not as C strings.
  server.send(std::string("a[]b\0c", 6));
  ASSERT_TRUE(pump_until([&] { return received().size() == 2; }));
  EXPECT_EQ(received()[1], std::string("a[]b\0c", 6));
  EXPECT_EQ(off_thread, 0);
}

TEST_F(TcpClientTest, SendHandsOverEveryByte) {
  ASSERT_TRUE(client.connect(server.address()));
  server.accept();
  // 4 MiB is more than a socket buffer takes at once, so send must keep writing until every byte
  // is out; the concurrent reader drains the socket so those writes can finish.
  std::string big(4 << 20, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  std::string got;
  std::thread reader([&] { got = server.read_all(big.size()); });
  EXPECT_TRUE(client.send(big));
  reader.join();
  EXPECT_TRUE(got == big);
}

TEST_F(TcpClientTest, EventsOfAClosedConnectionAreDropped) {
  ASSERT_TRUE(client.connect(server.address()));
  server.accept();
  server.send("late");
  // Queued but not yet run when the connection closes.
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (loop.posted == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  // The loop is waited on without pumping, so exactly one event is posted and it is still queued.
  ASSERT_EQ(loop.posted, 1);
  client.disconnect();
  // The queued event runs after the disconnect, and the handler must not see its data.
  loop.run_pending();
  EXPECT_TRUE(received().empty());
  EXPECT_FALSE(client.send("x"));
}

TEST_F(TcpClientTest, QueuedEventsOutliveTheClientSafely) {
  auto other = std::make_unique<TcpClient>(loop);
  bool called = false;
  other->set_data_handler([&](std::string) { called = true; });
  ASSERT_TRUE(other->connect(server.address()));
  server.accept();
  server.send("late");
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (loop.posted == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  // The client is destroyed while its event is queued; running the event afterwards must not call
  // the handler.
  other.reset();
  loop.run_pending();
  EXPECT_FALSE(called);
}

TEST_F(TcpClientTest, TheServerClosingIsNoDataEvent) {
  ASSERT_TRUE(client.connect(server.address()));
  server.accept();
  server.send("bye");
  server.close_peer();
  ASSERT_TRUE(pump_until([&] { return !received().empty(); }));
  // Extra pumping gives the close time to arrive, and the one chunk must remain the only event.
  loop.pump_for(50ms);
  EXPECT_EQ(received(), std::vector<std::string>{"bye"});
  client.disconnect();
}

TEST_F(TcpClientTest, ShutdownEndsConnectsForGood) {
  client.shutdown();
  EXPECT_FALSE(client.connect(server.address()));
  // A connect that would otherwise wait for the system's time-out ends too.
  TcpClient waiting(loop);
  std::atomic<bool> result{true};
  // Whether shutdown lands before or during this connect, the result must be false, since shutdown
  // ends connects on that client for good.
  std::thread t([&] { result = waiting.connect("10.255.255.1", 9); });
  waiting.shutdown();
  t.join();
  EXPECT_FALSE(result);
}

}  // namespace
}  // namespace morwent
