#pragma once
// The window-created handler: everything the program does once, on the UI
// thread, after its window exists and before it waits for events.

#include "shell/shell_hooks.h"
#include "state/app_context.h"

namespace morwent {

struct StartupOutcome {
  bool keep_running = true;
  int exit_code = 0;  // when !keep_running
};

// Runs the start-up steps in their order. When another instance runs or the
// download engine cannot be started, the player has seen the message by the
// time this returns and the program must end with exit_code.
StartupOutcome run_startup(AppContext& ctx, const ShellHooks& hooks);

}  // namespace morwent
