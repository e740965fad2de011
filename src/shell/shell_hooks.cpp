/*
 * Gives every ShellHooks member a default, so a plain ShellHooks can run start-up and the
 * handlers. Three defaults do real work: the instance check, ending a leftover extractor and
 * self-termination. The others do nothing, or return 0 for the engine.
 */
#include "shell/shell_hooks.h"

#include "platform/process.h"
#include "shell/single_instance.h"

namespace morwent {
namespace {

void stop_running_extractor(AppContext&) {
  // A zero pid from find_process skips termination; only the first match is ended.
  if (pid_t pid = find_process("7z.exe")) terminate_process(pid);
}

}  // namespace

// The morwent:: qualifiers are needed because, inside the constructor, the unqualified name would
// find the member of the same name.
ShellHooks::ShellHooks()
    : another_instance_running([](AppContext& ctx) { return morwent::another_instance_running(ctx); }),
      launch_aria2([](AppContext&) { return 0; }),
      stop_running_extractor(morwent::stop_running_extractor),
      write_tool_files([](AppContext&) {}),
      show_background([](AppContext&) {}),
      attach_shadow([](AppContext&) {}),
      start_music([](AppContext&) {}),
      open_config_channel([](AppContext&) {}),
      start_download([](AppContext&) {}),
      music_pause([](AppContext&) {}),
      music_play([](AppContext&) {}),
      terminate([](AppContext&) { terminate_self(); }) {}

}  // namespace morwent
