#pragma once
// The conversation with the configuration server: connecting over line 1
// or line 2, the request, the replies, and the failover between the two
// share lines that a record names.
//
// Threads: open_config_channel() and on_config_reply() run on the UI
// thread; the reconnect worker and one line-2 worker per failed share
// line 1 run on threads of their own, which the destructor stops and joins.
//
// A newer record supersedes everything still running for an older one: a
// record bumps a generation number in the same locked step that stores its
// fields, and every later write of a worker (state, window, wire) first
// checks, under that lock or on the UI thread, that its generation is still
// the current one.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/tcp_client.h"
#include "resolve/resolvers.h"
#include "resolve/share_line.h"
#include "state/app_context.h"

namespace morwent {

struct ConfigHooks {
  // Ends the process after the replies "1" and "4"; empty: terminate_self().
  std::function<void()> terminate;
  // The pause between reconnect cycles; empty: a sleep that teardown cuts short.
  std::function<void(std::chrono::milliseconds)> wait;
  // Sees each step as it happens ("connect config1 failed", "send ...", ...).
  std::function<void(const std::string&)> trace;
};

class ConfigChannel {
 public:
  static constexpr int kReconnectCycles = 999;
  static constexpr std::chrono::milliseconds kReconnectPause{1000};

  ConfigChannel(AppContext& ctx, Resolvers resolvers = {}, ConfigHooks hooks = {});
  ~ConfigChannel();
  ConfigChannel(const ConfigChannel&) = delete;
  ConfigChannel& operator=(const ConfigChannel&) = delete;

  // UI thread, once: one connect to line 1, then the request; on failure
  // the reconnect worker takes over.
  void open_config_channel();

  // UI thread: the data-arrival handler; acts on one reply.
  void on_config_reply(std::string bytes);

  // For the start button.
  void disconnect();

  // Sends the report of a share line if the record is still current.
  void send_report(ShareLine line, const StillCurrent& current = always_current);
  // The final message after both share lines failed.
  void report_both_lines_failed(const StillCurrent& current = always_current);

 private:
  void reconnect_worker();
  void line2_worker(std::uint64_t generation);
  void handle_record(const std::vector<std::string>& fields);
  void handle_backup(const std::vector<std::string>& fields);
  void refuse_record();
  bool connect_line(int config_line);
  void send(const std::string& text);
  void show_message(std::string text, const StillCurrent& current);
  StillCurrent current_for(std::uint64_t generation) const;
  std::uint64_t generation() const { return generation_->load(); }
  void trace(const std::string& event) const;

  AppContext& ctx_;
  Resolvers resolvers_;
  ConfigHooks hooks_;
  std::shared_ptr<std::atomic<std::uint64_t>> generation_;
  TcpClient client_;

  std::mutex stop_mutex_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;

  std::mutex threads_mutex_;
  std::thread reconnect_;
  std::vector<std::thread> workers_;
};

}  // namespace morwent
