/*
 * Runs closures on the thread that built the dispatcher by queuing them to a QObject owned there.
 * post_and_wait and pump_for behave differently on and off that thread.
 */
#include "app/qt_dispatcher.h"

#include <QEventLoop>
#include <QTimer>
#include <future>

namespace morwent {

QtDispatcher::QtDispatcher() : receiver_(std::make_unique<QObject>()), ui_thread_(std::this_thread::get_id()) {}

QtDispatcher::~QtDispatcher() = default;

void QtDispatcher::post(std::function<void()> fn) {
  // Queued calls to one receiver run in posting order.
  QMetaObject::invokeMethod(receiver_.get(), [fn = std::move(fn)] { fn(); }, Qt::QueuedConnection);
}

void QtDispatcher::post_and_wait(std::function<void()> fn) {
  // On the UI thread, fn runs at once, because waiting there for a queued call would never end.
  if (on_ui_thread()) {
    fn();
    return;
  }
  std::promise<void> done;
  std::future<void> ran = done.get_future();
  post([&fn, &done] {
    fn();
    done.set_value();
  });
  ran.wait();
}

bool QtDispatcher::on_ui_thread() const { return std::this_thread::get_id() == ui_thread_; }

void QtDispatcher::pump_for(std::chrono::milliseconds duration) {
  // Off the UI thread it only sleeps; on it, a nested event loop keeps posted closures running for
  // the duration.
  if (!on_ui_thread()) {
    std::this_thread::sleep_for(duration);
    return;
  }
  QEventLoop loop;
  QTimer::singleShot(duration, &loop, &QEventLoop::quit);
  loop.exec();
}

}  // namespace morwent
