#pragma once
// The window's event handlers. All run on the UI thread.

#include "shell/shell_hooks.h"
#include "state/app_context.h"

namespace morwent {

// Does nothing unless state.status_text is exactly "OK"; then hooks.start_download.
void on_start_clicked(AppContext& ctx, const ShellHooks& hooks);

// Folder chooser; a cancel puts the program's own folder back. Only here
// (and at start-up) does download_dir change: typed text is not taken over.
void on_browse_clicked(AppContext& ctx);

// Each music button does its command and hands over to the other button.
void on_music_pause_clicked(AppContext& ctx, const ShellHooks& hooks);
void on_music_play_clicked(AppContext& ctx, const ShellHooks& hooks);

// The program ends at once with code 0.
void on_exit_timer(AppContext& ctx, const ShellHooks& hooks);

}  // namespace morwent
