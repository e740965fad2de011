#include "shell/startup.h"

#include "util/code_page.h"

namespace morwent {

StartupOutcome run_startup(AppContext& ctx, const ShellHooks& hooks) {
  Ui& ui = ctx.ui;

  // 1. One copy at a time.
  if (hooks.another_instance_running(ctx)) {
    ui.message_box(gbk("程序已运行"), gbk("提示信息"), MessageIcon::exclamation);
    return {false, 0};
  }

  // 2. Without the download engine there is nothing to do.
  if (hooks.launch_aria2(ctx) != 0) {
    ui.message_box(gbk("请重启电脑系统后用右键管理员模式运行本软件"), gbk("错误提示"), MessageIcon::none);
    return {false, 0};
  }

  // 3. A leftover extraction would hold the archive open.
  hooks.stop_running_extractor(ctx);

  // 4. libcurl is linked from the system; nothing is written next to the
  //    executable (nor hidden: there is no such attribute here).

  // 5.
  hooks.write_tool_files(ctx);

  // 6.
  std::string title = gbk(ctx.settings.title);
  ctx.state.with([&](StateFields& s) {
    s.access_key = gbk(ctx.settings.access_key);
    s.music_id = gbk(ctx.settings.music_id);
    s.title = title;
    s.shortcut_name = title + gbk("[盾]");
  });

  // 7.
  ui.set_text(Role::main_window, title);
  hooks.show_background(ctx);

  // 8.
  hooks.attach_shadow(ctx);

  // 9. Paths are UTF-8 on disk, GBK inside.
  ui.set_text(Role::dir_edit, utf8_to_text(ctx.program_dir));
  ctx.state.set(&StateFields::download_dir, ui.text(Role::dir_edit));

  // 10. The start button waits for a resolved link.
  ui.set_visible(Role::music_pause_button, true);
  ui.set_visible(Role::music_play_button, false);
  ui.set_enabled(Role::start_button, false);

  // 11.
  ctx.state.set(&StateFields::music_file, utf8_to_text(ctx.temp_dir + "temp.mp3"));
  hooks.start_music(ctx);

  // 12.
  hooks.open_config_channel(ctx);
  return {};
}

}  // namespace morwent
