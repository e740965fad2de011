#include "shell/shell_hooks.h"

#include "config/config_hooks.h"
#include "install/extract.h"
#include "resolve/parse_service.h"
#include "shell/music.h"
#include "shell/start_button.h"
#include "tools/tool_files.h"

namespace morwent {

// Each part of the program assigns its hook here, one line each, as it lands:
//   hooks.launch_aria2 = ...;         download engine
//   hooks.write_tool_files = ...;     extraction tool
//   hooks.start_music = ...;          background music
//   hooks.music_pause / music_play    background music
//   hooks.open_config_channel = ...;  configuration channel
//   hooks.start_download = ...;       start button
// The Qt window adds show_background and attach_shadow (src/app).
ShellHooks production_hooks() {
  ShellHooks hooks;
  hooks.start_music = [](AppContext& ctx) { start_music(ctx); };
  hooks.music_pause = [](AppContext& ctx) { pause_music(ctx); };
  hooks.music_play = [](AppContext& ctx) { resume_music(ctx); };
  hooks.launch_aria2 = [](AppContext& ctx) { return launch_download_engine(ctx); };
  hooks.write_tool_files = [](AppContext& ctx) { write_tool_file(ctx.temp_dir, ToolFile::sevenzip, true); };
  auto config = make_config_channel_hooks(service_resolvers());
  hooks.open_config_channel = config.open;
  hooks.start_download = [disconnect = config.disconnect](AppContext& ctx) {
    StartButtonDeps deps;
    deps.disconnect_config = disconnect;
    deps.driver.extract = [](AppContext& c) { extract_archive(c); };
    start_download(ctx, deps);
  };
  return hooks;
}

}  // namespace morwent
