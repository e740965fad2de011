#pragma once
// What every handler and worker is given: the shared state, the settings,
// the window (UI thread only) and the way onto the UI thread.

#include <functional>
#include <string>
#include <utility>

#include "platform/ui.h"
#include "state/downloader_state.h"
#include "state/settings.h"

namespace morwent {

struct AppContext {
  DownloaderState& state;
  const Settings& settings;
  Ui& ui;
  UiDispatcher& dispatcher;
  std::string temp_dir;     // private per-user folder, ends with '/'
  std::string program_dir;  // folder of the executable, no trailing '/'
};

// Runs fn(ui) on the UI thread and waits for it; inline when already there.
inline void on_ui(AppContext& ctx, const std::function<void(Ui&)>& fn) {
  ctx.dispatcher.post_and_wait([&] { fn(ctx.ui); });
}

}  // namespace morwent
