/*
 * Implements Ui by recording calls instead of drawing. Each setter updates the role's ControlProps
 * entry in props_. set_text, set_visible, set_enabled, set_progress, set_timer_period and
 * message_box also append a readable line to log_, and set_text keeps every text written for each
 * role. Every member takes the same mutex, and getters return copies, so the test thread can read
 * while another thread calls the Ui overrides. choose_folder answers with whatever
 * answer_folder_chooser last stored and remembers the prompt.
 */
#include "recording_ui.h"

namespace morwent::test {

RecordingUi::RecordingUi() {
  // A stopped timer is not visible, nor is it a control that can be clicked.
  props_[Role::exit_timer].visible = false;
  // Every other role gets ControlProps defaults on first use: visible, enabled and unchecked.
  props_[Role::auto_install_box].checked = true;
}

void RecordingUi::set_text(Role role, std::string_view text) {
  std::lock_guard lock(mutex_);
  // operator[] creates the role's entry on first write.
  props_[role].text = std::string(text);
  texts_[role].emplace_back(text);
  // For example, writing "abc" appends "set_text ", the role's name, a space and then "abc".
  log_.push_back(std::string("set_text ") + role_name(role) + " " + std::string(text));
}

std::string RecordingUi::text(Role role) const {
  std::lock_guard lock(mutex_);
  auto it = props_.find(role);
  // find() rather than operator[], so a read never adds an entry; a role never written reads as
  // "".
  return it == props_.end() ? std::string() : it->second.text;
}

void RecordingUi::set_visible(Role role, bool visible) {
  std::lock_guard lock(mutex_);
  props_[role].visible = visible;
  log_.push_back(std::string(visible ? "show " : "hide ") + role_name(role));
}

void RecordingUi::set_enabled(Role role, bool enabled) {
  std::lock_guard lock(mutex_);
  props_[role].enabled = enabled;
  log_.push_back(std::string(enabled ? "enable " : "disable ") + role_name(role));
}

void RecordingUi::set_progress(Role role, int position) {
  std::lock_guard lock(mutex_);
  props_[role].progress = position;
  log_.push_back(std::string("progress ") + role_name(role) + " " + std::to_string(position));
}

bool RecordingUi::checked(Role role) const {
  std::lock_guard lock(mutex_);
  auto it = props_.find(role);
  // A role never touched reads as unchecked.
  return it != props_.end() && it->second.checked;
}

void RecordingUi::set_timer_period(Role role, int milliseconds) {
  std::lock_guard lock(mutex_);
  props_[role].timer_period = milliseconds;
  log_.push_back(std::string("timer ") + role_name(role) + " " + std::to_string(milliseconds));
}

void RecordingUi::message_box(std::string_view text, std::string_view title, MessageIcon icon) {
  std::lock_guard lock(mutex_);
  messages_.push_back({std::string(text), std::string(title), icon});
  // The log line puts the title before the text.
  log_.push_back("message " + std::string(title) + " " + std::string(text));
}

std::string RecordingUi::choose_folder(std::string_view prompt) {
  std::lock_guard lock(mutex_);
  folder_prompt_ = std::string(prompt);
  // The stored answer is not used up, so later calls return the same path until the test changes
  // it; it is "" until then.
  return folder_answer_;
}

ControlProps RecordingUi::props(Role role) const {
  std::lock_guard lock(mutex_);
  auto it = props_.find(role);
  // Unknown roles give default props, which are visible and enabled.
  return it == props_.end() ? ControlProps{} : it->second;
}

void RecordingUi::set_checked(Role role, bool checked) {
  std::lock_guard lock(mutex_);
  // Unlike the Ui setters, this writes no log line, so log() shows only calls made through the Ui
  // interface.
  props_[role].checked = checked;
}

void RecordingUi::answer_folder_chooser(std::string path) {
  std::lock_guard lock(mutex_);
  folder_answer_ = std::move(path);
}

std::vector<ShownMessage> RecordingUi::messages() const {
  std::lock_guard lock(mutex_);
  // The copy is made under the lock, so the caller never sees a vector while an append is in
  // progress.
  return messages_;
}

std::vector<std::string> RecordingUi::texts_written(Role role) const {
  std::lock_guard lock(mutex_);
  auto it = texts_.find(role);
  // A role that was never given text yields an empty list.
  return it == texts_.end() ? std::vector<std::string>{} : it->second;
}

std::vector<std::string> RecordingUi::log() const {
  std::lock_guard lock(mutex_);
  return log_;
}

std::string RecordingUi::last_folder_prompt() const {
  std::lock_guard lock(mutex_);
  return folder_prompt_;
}

}  // namespace morwent::test
