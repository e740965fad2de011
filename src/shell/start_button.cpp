/*
 * Runs the start button's work: it checks for the "OK" status, closes the configuration channel,
 * adds the link to aria2 over RPC from one state snapshot, records the gid and unpauses it. It
 * then runs the download driver on its own thread and hides the controls. launch_download_engine
 * is start-up's step that starts aria2 from the private folder.
 */
#include "shell/start_button.h"

#include "download/aria2_launcher.h"
#include "download/aria2_rpc.h"
#include "platform/process.h"
#include "tools/tool_files.h"

namespace morwent {

void start_download(AppContext& ctx, const StartButtonDeps& deps) {
  if (ctx.state.get(&StateFields::status_text) != "OK") return;
  if (deps.disconnect_config) deps.disconnect_config(ctx);

  // One snapshot reads all the fields under a single lock, so they belong together.
  StateFields fields = ctx.state.snapshot();
  Aria2Rpc rpc = Aria2Rpc::from_state(ctx.state);
  std::string gid = rpc.rpc_add_uri(fields.direct_url, fields.file_name, fields.download_dir, "",
                                    fields.request_header, "", "", "trunc", "128");
  ctx.state.set(&StateFields::download_gid, gid);
  rpc.rpc_unpause(gid);
  ctx.state.set(&StateFields::download_gid, gid);

  // ctx is captured by reference and must outlive the thread; driver and finished are copied, so
  // deps may go away.
  std::uint64_t id = start_thread([&ctx, driver = deps.driver, finished = deps.driver_finished] {
    run_download_driver(ctx, driver);
    if (finished) finished();
  });
  ctx.state.set(&StateFields::worker_thread_id, id);

  for (Role role : {Role::dir_caption_label, Role::dir_edit, Role::browse_button, Role::auto_install_box,
                    Role::start_button})
    ctx.ui.set_visible(role, false);
}

int launch_download_engine(AppContext& ctx) {
  Aria2LaunchOptions options;
  // The name argument is ignored. Passing false reuses an existing "derod2a.exe".
  options.write_program = [dir = ctx.temp_dir](const std::string&) {
    write_tool_file(dir, ToolFile::aria2, false);
  };
  return launch_aria2(ctx.state, ctx.temp_dir + tool_file_name(ToolFile::aria2), ctx.settings.aria2_port, {},
                      options);
}

}  // namespace morwent
