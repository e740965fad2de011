#pragma once
// Ties the window's events to the shell's handlers, and the window's own
// start-up steps to the hooks.

#include "app/main_window.h"
#include "shell/shell_hooks.h"
#include "state/app_context.h"

namespace morwent {

// ctx and hooks must outlive the window's event handling.
void connect_handlers(MainWindow& window, AppContext& ctx, const ShellHooks& hooks);

// Fills the hooks that need the Qt window (background picture, shadow).
void add_window_hooks(ShellHooks& hooks, MainWindow& window);

}  // namespace morwent
