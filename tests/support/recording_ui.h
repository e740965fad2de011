#pragma once
// A window stand-in for core tests: keeps every control's properties and a
// log of every call, answers the folder chooser from a script. Safe to read
// from the test thread while the UI thread writes.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui.h"

namespace morwent::test {

struct ControlProps {
  std::string text;
  bool visible = true;
  bool enabled = true;
  int progress = 0;
  bool checked = false;
  int timer_period = 0;
};

struct ShownMessage {
  std::string text;   // GBK
  std::string title;  // GBK
  MessageIcon icon;
};

class RecordingUi : public Ui {
 public:
  RecordingUi();

  void set_text(Role role, std::string_view text) override;
  std::string text(Role role) const override;
  void set_visible(Role role, bool visible) override;
  void set_enabled(Role role, bool enabled) override;
  void set_progress(Role role, int position) override;
  bool checked(Role role) const override;
  void set_timer_period(Role role, int milliseconds) override;
  void message_box(std::string_view text, std::string_view title, MessageIcon icon) override;
  std::string choose_folder(std::string_view prompt) override;

  // Test side.
  ControlProps props(Role role) const;
  void set_checked(Role role, bool checked);
  void answer_folder_chooser(std::string path);  // "" = cancel
  std::vector<ShownMessage> messages() const;
  std::vector<std::string> texts_written(Role role) const;  // every set_text, in order
  std::vector<std::string> log() const;                     // "set_text status_label ..." (GBK)
  std::string last_folder_prompt() const;

 private:
  mutable std::mutex mutex_;
  std::map<Role, ControlProps> props_;
  std::map<Role, std::vector<std::string>> texts_;
  std::vector<ShownMessage> messages_;
  std::vector<std::string> log_;
  std::string folder_answer_;
  std::string folder_prompt_;
};

}  // namespace morwent::test
