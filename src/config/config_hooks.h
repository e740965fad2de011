#pragma once
// The configuration channel as start-up and the start button use it: one
// channel for the program, made when start-up opens it and stopped when the
// last copy of these hooks goes away (its workers are joined then).

#include <functional>

#include "resolve/resolvers.h"
#include "state/app_context.h"

namespace morwent {

struct ConfigChannelHooks {
  // Start-up's last step, UI thread, once.
  std::function<void(AppContext&)> open;
  // The start button, before the download; nothing when never opened.
  std::function<void(AppContext&)> disconnect;
};

ConfigChannelHooks make_config_channel_hooks(Resolvers resolvers = {});

}  // namespace morwent
