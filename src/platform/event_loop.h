#pragma once
// A UI-thread dispatcher without a window system: the thread that calls
// run() becomes the UI thread. Used headless and by the tests; the Qt
// window has its own dispatcher on Qt's event loop.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/ui.h"

namespace morwent {

class EventLoop : public UiDispatcher {
 public:
  // Handles events until quit(). The calling thread is the UI thread.
  void run();
  void quit();

  // Handles whatever is queued now, then returns; for tests that drive the
  // loop by hand on their own thread.
  void run_pending();

  // Makes the calling thread the UI thread without running the loop.
  void adopt_current_thread();

  void post(std::function<void()> fn) override;
  void post_and_wait(std::function<void()> fn) override;
  bool on_ui_thread() const override;
  void pump_for(std::chrono::milliseconds duration) override;

 private:
  bool run_one_until(std::chrono::steady_clock::time_point deadline);

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::thread::id ui_thread_;
  bool quit_ = false;
};

}  // namespace morwent
