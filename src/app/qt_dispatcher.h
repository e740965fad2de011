#pragma once
// UiDispatcher on Qt's event loop. Construct it on the UI thread: closures
// are delivered to an object living there. It must outlive every thread
// that posts to it.

#include <QObject>
#include <memory>
#include <thread>

#include "platform/ui.h"

namespace morwent {

class QtDispatcher : public UiDispatcher {
 public:
  QtDispatcher();
  ~QtDispatcher() override;

  void post(std::function<void()> fn) override;
  // Blocks until the UI thread ran fn; the UI thread's event loop must be
  // running (or be pumped) for that to happen.
  void post_and_wait(std::function<void()> fn) override;
  bool on_ui_thread() const override;
  void pump_for(std::chrono::milliseconds duration) override;

 private:
  std::unique_ptr<QObject> receiver_;
  std::thread::id ui_thread_;
};

}  // namespace morwent
