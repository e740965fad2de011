#pragma once
// The only way the core reaches the window: controls by role, and a
// dispatcher that runs closures on the UI thread. The Qt window implements
// both; tests use a recording implementation. Ui methods may only be called
// on the UI thread; workers go through UiDispatcher.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace morwent {

enum class Role {
  main_window,
  background_panel,
  stage_label,
  percent_label,
  auto_install_box,
  dir_caption_label,
  dir_edit,
  browse_button,
  progress_bar,
  status_label,
  start_button,
  music_pause_button,
  music_play_button,
  exit_timer,
};

const char* role_name(Role role);

enum class MessageIcon { none, information, exclamation };

// Texts are GBK, as everywhere in the core.
class Ui {
 public:
  virtual ~Ui() = default;
  virtual void set_text(Role role, std::string_view text) = 0;
  virtual std::string text(Role role) const = 0;
  virtual void set_visible(Role role, bool visible) = 0;
  virtual void set_enabled(Role role, bool enabled) = 0;
  virtual void set_progress(Role role, int position) = 0;  // 0..100
  virtual bool checked(Role role) const = 0;
  virtual void set_timer_period(Role role, int milliseconds) = 0;  // 0 stops
  // Modal; returns when the player closed it.
  virtual void message_box(std::string_view text, std::string_view title, MessageIcon icon) = 0;
  // Empty when cancelled. The result is a GBK path.
  virtual std::string choose_folder(std::string_view prompt) = 0;
};

class UiDispatcher {
 public:
  virtual ~UiDispatcher() = default;
  // Queues fn to run on the UI thread, in posting order.
  virtual void post(std::function<void()> fn) = 0;
  // Runs fn on the UI thread and returns once it ran; runs it inline when
  // called on the UI thread.
  virtual void post_and_wait(std::function<void()> fn) = 0;
  virtual bool on_ui_thread() const = 0;
  // On the UI thread: keeps handling events for the duration. Elsewhere: sleeps.
  virtual void pump_for(std::chrono::milliseconds duration) = 0;
};

}  // namespace morwent
