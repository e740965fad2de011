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

}  // namespace morwent
