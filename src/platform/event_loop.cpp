/*
 * Keeps a mutex-guarded queue of closures that the thread last adopted as the UI thread runs. post
 * appends and wakes waiters through the condition variable; run_one_until waits up to a deadline
 * and runs one closure. quit_ is never reset here, so after quit() neither run nor pump_for runs
 * anything more, while run_pending still drains the queue.
 */
#include "platform/event_loop.h"

#include <future>

namespace morwent {

void EventLoop::adopt_current_thread() {
  std::lock_guard lock(mutex_);
  ui_thread_ = std::this_thread::get_id();
}

void EventLoop::run() {
  adopt_current_thread();
  while (run_one_until(std::chrono::steady_clock::time_point::max())) {
  }
}

void EventLoop::quit() {
  std::lock_guard lock(mutex_);
  quit_ = true;
  cv_.notify_all();
}

void EventLoop::run_pending() {
  adopt_current_thread();
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) return;
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    // The closure runs outside the lock, so it may post or call other members without deadlocking.
    fn();
  }
}

// Runs one queued closure; false when the deadline passed or quit() was called.
bool EventLoop::run_one_until(std::chrono::steady_clock::time_point deadline) {
  std::function<void()> fn;
  {
    std::unique_lock lock(mutex_);
    // The predicate's value is returned: false means the deadline came with nothing queued; the
    // max time point waits without limit.
    if (!cv_.wait_until(lock, deadline, [&] { return quit_ || !queue_.empty(); })) return false;
    if (quit_) return false;
    fn = std::move(queue_.front());
    queue_.pop_front();
  }
  fn();
  return true;
}

void EventLoop::post(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(fn));
  cv_.notify_all();
}

void EventLoop::post_and_wait(std::function<void()> fn) {
  // On the UI thread the closure runs at once, since waiting for work only this thread could run
  // would never end.
  if (on_ui_thread()) {
    fn();
    return;
  }
  std::promise<void> done;
  auto finished = done.get_future();
  // Capturing by reference holds because this call waits on the future before returning.
  post([&] {
    fn();
    done.set_value();
  });
  finished.wait();
}

bool EventLoop::on_ui_thread() const {
  std::lock_guard lock(mutex_);
  return ui_thread_ == std::this_thread::get_id();
}

void EventLoop::pump_for(std::chrono::milliseconds duration) {
  auto deadline = std::chrono::steady_clock::now() + duration;
  // Off the UI thread it only sleeps; queued closures are left for the UI thread.
  if (!on_ui_thread()) {
    std::this_thread::sleep_until(deadline);
    return;
  }
  while (std::chrono::steady_clock::now() < deadline) {
    if (!run_one_until(deadline)) {
      std::lock_guard lock(mutex_);
      if (quit_) break;
    }
  }
}

}  // namespace morwent
