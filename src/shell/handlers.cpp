/*
 * Handles the window's buttons and exit timer, forwarding to ShellHooks and keeping control
 * visibility and the stored state in step with the window.
 */
#include "shell/handlers.h"

#include "util/code_page.h"

namespace morwent {

void on_start_clicked(AppContext& ctx, const ShellHooks& hooks) {
  // Does nothing unless a resolution left status_text at exactly "OK".
  if (ctx.state.get(&StateFields::status_text) != "OK") return;
  hooks.start_download(ctx);
}

void on_browse_clicked(AppContext& ctx) {
  std::string chosen = ctx.ui.choose_folder(gbk("选择保存和安装的目录"));
  ctx.ui.set_text(Role::dir_edit, chosen.empty() ? utf8_to_text(ctx.program_dir) : chosen);
  // Read back from the control, so download_dir holds exactly what the edit shows, including the
  // program-directory fallback.
  ctx.state.set(&StateFields::download_dir, ctx.ui.text(Role::dir_edit));
}

void on_music_pause_clicked(AppContext& ctx, const ShellHooks& hooks) {
  hooks.music_pause(ctx);
  // The play and pause buttons swap visibility, so only one of the two is shown at a time.
  ctx.ui.set_visible(Role::music_play_button, true);
  ctx.ui.set_visible(Role::music_pause_button, false);
}

void on_music_play_clicked(AppContext& ctx, const ShellHooks& hooks) {
  hooks.music_play(ctx);
  ctx.ui.set_visible(Role::music_pause_button, true);
  ctx.ui.set_visible(Role::music_play_button, false);
}

void on_exit_timer(AppContext& ctx, const ShellHooks& hooks) { hooks.terminate(ctx); }

}  // namespace morwent
