/*
 * Implements the Ui interface on MainWindow. Each call finds the role's widget through control()
 * and acts according to its Qt class, with GBK texts converted at the border by qt_text. The
 * setters ignore roles whose widget is missing or of another kind, and the getters read those
 * roles as empty or false.
 */
#include "app/qt_ui.h"

#include <QAbstractButton>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>

#include <algorithm>

#include "app/qt_text.h"

namespace morwent {

void QtUi::set_text(Role role, std::string_view text) {
  QString value = to_qstring(text);
  QWidget* widget = window_.control(role);
  // main_window is the window itself, so its text is the title, which the panel repaints in its
  // caption.
  if (role == Role::main_window) {
    window_.setWindowTitle(value);
  } else if (auto* label = qobject_cast<QLabel*>(widget)) {
    label->setText(value);
  } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
    edit->setText(value);
  } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
    button->setText(value);
  }
}

std::string QtUi::text(Role role) const {
  QWidget* widget = window_.control(role);
  if (role == Role::main_window) return from_qstring(window_.windowTitle());
  if (auto* label = qobject_cast<QLabel*>(widget)) return from_qstring(label->text());
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) return from_qstring(edit->text());
  if (auto* button = qobject_cast<QAbstractButton*>(widget)) return from_qstring(button->text());
  return {};
}

void QtUi::set_visible(Role role, bool visible) {
  if (QWidget* widget = window_.control(role)) widget->setVisible(visible);
}

void QtUi::set_enabled(Role role, bool enabled) {
  if (QWidget* widget = window_.control(role)) widget->setEnabled(enabled);
}

void QtUi::set_progress(Role role, int position) {
  // Out-of-range values are clamped; for example, 120 shows as 100 and -5 as 0.
  if (auto* bar = qobject_cast<QProgressBar*>(window_.control(role))) bar->setValue(std::clamp(position, 0, 100));
}

bool QtUi::checked(Role role) const {
  auto* button = qobject_cast<QAbstractButton*>(window_.control(role));
  return button != nullptr && button->isCheckable() && button->isChecked();
}

void QtUi::set_timer_period(Role role, int milliseconds) {
  if (role != Role::exit_timer) return;
  QTimer& timer = window_.exit_timer();
  // Zero or a negative period stops the timer; a positive one starts or restarts it with that
  // interval.
  if (milliseconds <= 0) {
    timer.stop();
  } else {
    timer.start(milliseconds);
  }
}

void QtUi::message_box(std::string_view text, std::string_view title, MessageIcon icon) {
  QMessageBox::Icon qt_icon = QMessageBox::NoIcon;
  if (icon == MessageIcon::information) qt_icon = QMessageBox::Information;
  // Any other icon value shows no icon.
  if (icon == MessageIcon::exclamation) qt_icon = QMessageBox::Warning;
  QMessageBox box(qt_icon, to_qstring(title), to_qstring(text), QMessageBox::Ok, &window_);
  // Modal: blocks in a nested event loop until OK is pressed.
  box.exec();
}

std::string QtUi::choose_folder(std::string_view prompt) {
  auto* edit = qobject_cast<QLineEdit*>(window_.control(Role::dir_edit));
  QString start = edit != nullptr ? edit->text() : QString();
  // The dialog starts in the folder currently typed in the edit; a cancelled dialog returns an
  // empty string.
  return from_qstring(QFileDialog::getExistingDirectory(&window_, to_qstring(prompt), start));
}

}  // namespace morwent
