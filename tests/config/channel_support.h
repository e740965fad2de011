#pragma once
// What the configuration-channel tests share: a window that also checks it
// is only touched on the UI thread, one ordered log of the channel's steps
// and the window's messages, the stand-in server's record, and a port that
// refuses connections.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "../support/ports.h"
#include "../resolve/fake_resolvers.h"
#include "../support/peer.h"
#include "../support/recording_ui.h"
#include "config/config_channel.h"
#include "platform/event_loop.h"
#include "util/code_page.h"

namespace morwent::test {

inline constexpr const char* kKey = "MWtest0123456789abcd";

inline std::string to_hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

inline std::string from_hex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

class Trace {
 public:
  void add(const std::string& event) {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
  }
  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Events that start with one of the prefixes, in order.
  std::vector<std::string> only(std::initializer_list<std::string_view> prefixes) const {
    std::vector<std::string> out;
    for (const auto& e : events()) {
      for (auto p : prefixes) {
        if (e.rfind(p, 0) == 0) {
          out.push_back(e);
          break;
        }
      }
    }
    return out;
  }
  bool has(std::string_view prefix) const { return !only({prefix}).empty(); }
  std::size_t count(std::string_view prefix) const { return only({prefix}).size(); }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

// RecordingUi that logs message boxes into the trace (and to stderr, for
// tests in which the process ends) and counts calls off the UI thread.
class CheckedUi : public RecordingUi {
 public:
  CheckedUi(UiDispatcher& dispatcher, Trace& trace) : dispatcher_(dispatcher), trace_(trace) {}

  void set_text(Role role, std::string_view text) override {
    check();
    RecordingUi::set_text(role, text);
  }
  void set_enabled(Role role, bool enabled) override {
    check();
    RecordingUi::set_enabled(role, enabled);
  }
  void message_box(std::string_view text, std::string_view title, MessageIcon icon) override {
    check();
    RecordingUi::message_box(text, title, icon);
    trace_.add("message " + std::string(text));
    std::fprintf(stderr, "MESSAGE title=%s text=%s\n", to_hex(title).c_str(), to_hex(text).c_str());
    std::fflush(stderr);
  }
  int off_thread_calls() const { return off_thread_.load(); }

 private:
  void check() {
    if (!dispatcher_.on_ui_thread()) ++off_thread_;
  }
  UiDispatcher& dispatcher_;
  Trace& trace_;
  std::atomic<int> off_thread_{0};
};


// One line of the stand-in's record.
struct PeerEvent {
  std::string event;
  int conn = 0;
  std::string bytes;
};

inline std::string json_member(const std::string& line, const std::string& name) {
  auto key = "\"" + name + "\": ";
  auto at = line.find(key);
  if (at == std::string::npos) return {};
  at += key.size();
  if (line[at] == '"') {
    auto end = line.find('"', at + 1);
    return line.substr(at + 1, end - at - 1);
  }
  auto end = line.find_first_of(",}", at);
  return line.substr(at, end - at);
}

inline std::vector<PeerEvent> read_record(const std::string& path) {
  std::vector<PeerEvent> out;
  std::string all = read_file(path);
  std::size_t start = 0;
  while (start < all.size()) {
    auto end = all.find('\n', start);
    if (end == std::string::npos) break;  // a line still being written
    std::string line = all.substr(start, end - start);
    start = end + 1;
    PeerEvent e;
    e.event = json_member(line, "event");
    auto conn = json_member(line, "conn");
    e.conn = conn.empty() ? 0 : std::stoi(conn);
    e.bytes = from_hex(json_member(line, "hex"));
    out.push_back(e);
  }
  return out;
}

// Everything the stand-in received, or sent, on one connection.
inline std::string stream_of(const std::string& path, int conn, const std::string& kind = "data") {
  std::string out;
  for (const auto& e : read_record(path)) {
    if (e.event == kind && e.conn == conn) out += e.bytes;
  }
  return out;
}

inline int count_events(const std::string& path, const std::string& kind) {
  int n = 0;
  for (const auto& e : read_record(path)) n += e.event == kind;
  return n;
}

// The shared set-up: a UI thread that the test drives, the window, the
// state and the fake resolvers.
class ChannelFixture : public testing::Test {
 protected:
  ChannelFixture() {
    loop.adopt_current_thread();
    ui.set_enabled(Role::start_button, false);
    state.set(&StateFields::access_key, std::string(kKey));
    settings.second_parser_host = "parser.example";
  }
  ~ChannelFixture() override { channel.reset(); }

  // Starts a stand-in that records into its own file.
  PeerProcess start_server(std::vector<std::string> args, std::string& record) {
    record = dir.path() + "/record" + std::to_string(++servers_) + ".jsonl";
    args.push_back("--record");
    args.push_back(record);
    return PeerProcess::start("config_server.py", args);
  }

  static std::string address(const PeerProcess& p) { return "127.0.0.1:" + std::to_string(p.port()); }

  void open(const std::string& line1, const std::string& line2, ConfigHooks hooks = {}) {
    settings.config_line1 = line1;
    settings.config_line2 = line2;
    if (!hooks.terminate) hooks.terminate = [this] { trace.add("terminated"); };
    hooks.trace = [this](const std::string& e) { trace.add(e); };
    channel = std::make_unique<ConfigChannel>(ctx, fakes.resolvers(), std::move(hooks));
    channel->open_config_channel();
  }

  // Handles UI events until cond() holds; generous, as the machine may be busy.
  bool pump_until(const std::function<bool()>& cond, std::chrono::seconds limit = std::chrono::seconds(60)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      loop.pump_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  // Ends the channel (its workers too) and waits until the stand-in saw the
  // connection close, so its record holds every byte that was sent.
  void close_and_settle(const std::string& record) {
    channel.reset();
    loop.run_pending();
    ASSERT_TRUE(pump_until([&] { return count_events(record, "close") >= count_events(record, "connect"); }));
  }

  std::string status() const { return ui.text(Role::status_label); }
  bool start_enabled() const { return ui.props(Role::start_button).enabled; }

  TempDir dir;
  EventLoop loop;
  Trace trace;
  CheckedUi ui{loop, trace};
  DownloaderState state;
  Settings settings;
  AppContext ctx{state, settings, ui, loop, "", ""};
  FakeResolvers fakes;
  std::unique_ptr<ConfigChannel> channel;

 private:
  int servers_ = 0;
};

inline std::string request() { return "lianjie[]" + std::string(kKey); }

}  // namespace morwent::test
