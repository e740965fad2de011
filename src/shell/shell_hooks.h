#pragma once
// The steps of start-up and of the window's handlers that belong to other
// parts of the program. The sequence in startup.cpp and handlers.cpp calls
// them in a fixed order; each part plugs its function in here (see
// production_hooks()) instead of editing the sequence. Every member has a
// working default, so a hook that is not filled in yet leaves the program
// runnable. All hooks run on the UI thread.

#include <functional>

#include "state/app_context.h"

namespace morwent {

struct ShellHooks {
  // Start-up step 1. True when another instance of this program runs.
  // Default: another_instance_running() below (process scan and lock).
  std::function<bool(AppContext&)> another_instance_running;

  // Start-up step 2. Starts the download engine; 0 when it runs and answers,
  // 1 or 2 when it could not be started or does not answer (start-up then
  // shows the restart message and the program ends).
  // Default: starts nothing and returns 0.
  std::function<int(AppContext&)> launch_aria2;

  // Start-up step 3. Ends a leftover extraction process.
  // Default: terminates the first process named "7z.exe".
  std::function<void(AppContext&)> stop_running_extractor;

  // Start-up step 5. Writes the extraction tool into ctx.temp_dir, replacing
  // what is there; failures are ignored. Default: writes nothing.
  std::function<void(AppContext&)> write_tool_files;

  // Start-up step 7 (second half). Gives the window its background picture.
  // Default: nothing; the Qt window fills it in.
  std::function<void(AppContext&)> show_background;

  // Start-up step 8. Surrounds the window with its drop shadow (colour 0,
  // size 10). Default: no shadow.
  std::function<void(AppContext&)> attach_shadow;

  // Start-up step 11. Fetches the track into state.music_file (already set
  // when this runs) and plays it under alias "1001"; silent on any failure.
  // Default: no music.
  std::function<void(AppContext&)> start_music;

  // Start-up step 12. Connects to configuration line 1 and sends the request,
  // or starts the reconnect worker. Default: no channel is opened.
  std::function<void(AppContext&)> open_config_channel;

  // Start button, called only once state.status_text is exactly "OK":
  // disconnect, submit, resume, start the driver, hide the directory row,
  // the box and the button. Default: nothing.
  std::function<void(AppContext&)> start_download;

  // Music buttons: pause the track / resume it from where it stopped. The
  // handlers swap the two buttons themselves. Default: nothing.
  std::function<void(AppContext&)> music_pause;
  std::function<void(AppContext&)> music_play;

  // Exit timer fired. Default: terminate_self() (exit code 0, no exit routine).
  std::function<void(AppContext&)> terminate;

  ShellHooks();
};

// The hooks of the shipped program: the defaults with every finished part
// plugged in. The Qt window adds show_background and attach_shadow.
ShellHooks production_hooks();

}  // namespace morwent
