#pragma once
// The start button: hands the resolved link to aria2, resumes it, starts the
// download driver on its own thread and hides the controls whose fields the
// driver reads (the directory row, the box and the button itself).

#include <functional>

#include "download/download_driver.h"
#include "state/app_context.h"

namespace morwent {

struct StartButtonDeps {
  // Closes the configuration channel before the download. Empty: nothing.
  std::function<void(AppContext&)> disconnect_config;
  DriverHooks driver;
  // Runs on the driver's thread as its very last step (shutdown, tests).
  std::function<void()> driver_finished;
};

// UI thread. Does nothing unless state.status_text is exactly "OK".
void start_download(AppContext& ctx, const StartButtonDeps& deps = {});

// Start-up's step for the engine: aria2 as ctx.temp_dir + "derod2a.exe"
// (the carried copy is written there when missing, an existing one is
// reused) on the port of the settings, with a fresh secret, hidden.
// 0 when it runs and answered, else 1 or 2 (see launch_aria2).
int launch_download_engine(AppContext& ctx);

}  // namespace morwent
