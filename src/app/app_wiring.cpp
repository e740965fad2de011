/*
 * Connects the window's four buttons and its exit timer to the shell's handlers, and gives the
 * hooks the two window steps they need, the background picture and the shadow; the lambdas hold
 * ctx and hooks by reference.
 */
#include "app/app_wiring.h"

#include <QAbstractButton>

#include "app/shadow.h"
#include "shell/handlers.h"

namespace morwent {
namespace {

void on_click(MainWindow& window, Role role, std::function<void()> handler) {
  auto* button = qobject_cast<QAbstractButton*>(window.control(role));
  // The handler is moved into the slot; using the window as context drops the connection when the
  // window is destroyed.
  QObject::connect(button, &QAbstractButton::clicked, &window, [handler = std::move(handler)] { handler(); });
}

}  // namespace

void connect_handlers(MainWindow& window, AppContext& ctx, const ShellHooks& hooks) {
  on_click(window, Role::start_button, [&] { on_start_clicked(ctx, hooks); });
  on_click(window, Role::browse_button, [&] { on_browse_clicked(ctx); });
  on_click(window, Role::music_pause_button, [&] { on_music_pause_clicked(ctx, hooks); });
  on_click(window, Role::music_play_button, [&] { on_music_play_clicked(ctx, hooks); });
  QObject::connect(&window.exit_timer(), &QTimer::timeout, &window, [&] { on_exit_timer(ctx, hooks); });
}

void add_window_hooks(ShellHooks& hooks, MainWindow& window) {
  hooks.show_background = [&window](AppContext&) { window.show_background(); };
  hooks.attach_shadow = [&window](AppContext&) { attach_shadow(&window, 0, 10); };
}

}  // namespace morwent
