// Getting onto the UI thread from a worker through Qt's event loop.

#include <gtest/gtest.h>

#include <QLabel>

#include <atomic>
#include <thread>

#include "app/main_window.h"
#include "app/qt_dispatcher.h"
#include "app/qt_ui.h"
#include "qt_test_support.h"
#include "util/code_page.h"

namespace morwent {
namespace {

using test::process_events_until;
using test::qt_app;

// The worker's post_and_wait returns only after the UI thread has run the task. The test therefore
// handles events until the worker returns and only then joins it.
TEST(QtDispatcher, PostAndWaitFromAWorkerRunsOnTheUiThreadBeforeReturning) {
  qt_app();
  QtDispatcher dispatcher;
  const std::thread::id ui_thread = std::this_thread::get_id();
  std::thread::id ran_on;
  bool ran_on_ui = false;
  std::atomic<bool> returned{false};
  bool ran_before_return = false;

  std::thread worker([&] {
    EXPECT_FALSE(dispatcher.on_ui_thread());
    bool ran = false;
    dispatcher.post_and_wait([&] {
      ran_on = std::this_thread::get_id();
      ran_on_ui = dispatcher.on_ui_thread();
      ran = true;
    });
    // `ran` is read after post_and_wait returns, so true here shows that the call waited for the
    // task.
    ran_before_return = ran;
    returned = true;
  });
  EXPECT_TRUE(process_events_until([&] { return returned.load(); }));
  worker.join();
  EXPECT_EQ(ran_on, ui_thread);
  EXPECT_TRUE(ran_on_ui);
  EXPECT_TRUE(ran_before_return);
}

TEST(QtDispatcher, PostsRunInOrderAndInlineOnTheUiThread) {
  qt_app();
  QtDispatcher dispatcher;
  std::vector<int> seen;  // UI thread only
  std::thread worker([&] {
    for (int i = 0; i < 500; ++i) dispatcher.post([&seen, i] { seen.push_back(i); });
  });
  // The worker posts all 500 tasks before any event is handled here; the loop below then checks
  // that they ran in posting order.
  worker.join();
  EXPECT_TRUE(process_events_until([&] { return seen.size() == 500; }));
  for (int i = 0; i < 500; ++i) ASSERT_EQ(seen[i], i);

  bool inline_ran = false;
  // Called on the UI thread, post_and_wait must run the task itself, since no events are handled
  // before the check.
  dispatcher.post_and_wait([&] { inline_ran = true; });  // no event handled in between
  EXPECT_TRUE(inline_ran);
}

TEST(QtDispatcher, PumpForKeepsHandlingEventsAndEndsByItself) {
  qt_app();
  QtDispatcher dispatcher;
  bool ran = false;
  dispatcher.post([&] { ran = true; });
  // pump_for keeps handling events for about 50 ms and then returns on its own, which gives the
  // queued task its chance to run.
  dispatcher.pump_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(ran);
}

TEST(QtDispatcher, WorkersWriteTheWindowThroughIt) {
  qt_app();
  MainWindow window;
  QtUi ui(window);
  QtDispatcher dispatcher;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    for (int i = 1; i <= 100; ++i) {
      // Each round waits for the UI thread, so once the worker is done the labels hold the values
      // from round 100. The stage text passes through gbk, and the label is expected to show the
      // same characters.
      dispatcher.post_and_wait([&ui, i] {
        ui.set_progress(Role::progress_bar, i);
        ui.set_text(Role::percent_label, std::to_string(i) + "%");
        ui.set_text(Role::stage_label, gbk("下载进度"));
      });
    }
    done = true;
  });
  EXPECT_TRUE(process_events_until([&] { return done.load(); }));
  worker.join();
  EXPECT_EQ(qobject_cast<QLabel*>(window.control(Role::percent_label))->text(), QStringLiteral("100%"));
  EXPECT_EQ(qobject_cast<QLabel*>(window.control(Role::stage_label))->text(), QStringLiteral("下载进度"));
}

}  // namespace
}  // namespace morwent
