/*
 * Gives each Role a printable name spelled exactly like its enumerator.
 */
#include "platform/ui.h"

namespace morwent {

const char* role_name(Role role) {
  switch (role) {
    case Role::main_window: return "main_window";
    case Role::background_panel: return "background_panel";
    case Role::stage_label: return "stage_label";
    case Role::percent_label: return "percent_label";
    case Role::auto_install_box: return "auto_install_box";
    case Role::dir_caption_label: return "dir_caption_label";
    case Role::dir_edit: return "dir_edit";
    case Role::browse_button: return "browse_button";
    case Role::progress_bar: return "progress_bar";
    case Role::status_label: return "status_label";
    case Role::start_button: return "start_button";
    case Role::music_pause_button: return "music_pause_button";
    case Role::music_play_button: return "music_play_button";
    case Role::exit_timer: return "exit_timer";
  }
  // Reached only for a value outside the listed enumerators, such as one cast from an integer;
  // with no default case, compilers can warn when a role is added without a name.
  return "?";
}

}  // namespace morwent
