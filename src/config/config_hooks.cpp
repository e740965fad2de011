/*
 * Builds the start-up and start-button hooks around one shared holder. `open` makes and opens a
 * ConfigChannel only when none exists yet, and `disconnect` forwards only to a channel that
 * exists.
 */
#include "config/config_hooks.h"

#include <memory>

#include "config/config_channel.h"

namespace morwent {

ConfigChannelHooks make_config_channel_hooks(Resolvers resolvers) {
  struct Holder {
    Resolvers resolvers;
    std::unique_ptr<ConfigChannel> channel;  // UI thread only
  };
  auto holder = std::make_shared<Holder>();
  holder->resolvers = std::move(resolvers);
  ConfigChannelHooks hooks;
  hooks.open = [holder](AppContext& ctx) {
    if (holder->channel) return;
    holder->channel = std::make_unique<ConfigChannel>(ctx, holder->resolvers);
    holder->channel->open_config_channel();
  };
  hooks.disconnect = [holder](AppContext&) {
    if (holder->channel) holder->channel->disconnect();
  };
  return hooks;
}

}  // namespace morwent
