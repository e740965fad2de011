#pragma once
// The Ui of the real window: roles map to the widgets of MainWindow, texts
// cross from GBK to UTF-16 here. UI thread only, like every Ui.

#include "app/main_window.h"
#include "platform/ui.h"

namespace morwent {

class QtUi : public Ui {
 public:
  explicit QtUi(MainWindow& window) : window_(window) {}

  void set_text(Role role, std::string_view text) override;
  std::string text(Role role) const override;
  void set_visible(Role role, bool visible) override;
  void set_enabled(Role role, bool enabled) override;
  void set_progress(Role role, int position) override;
  bool checked(Role role) const override;
  void set_timer_period(Role role, int milliseconds) override;
  void message_box(std::string_view text, std::string_view title, MessageIcon icon) override;
  std::string choose_folder(std::string_view prompt) override;

 private:
  MainWindow& window_;
};

}  // namespace morwent
