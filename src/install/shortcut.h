#pragma once
// The game's launcher on the desktop: a freedesktop .desktop file in the
// user's desktop folder.

#include <optional>
#include <string>
#include <string_view>

namespace morwent {

// Writes "<desktop>/<name>.desktop" for `target`, replacing an older file of
// that name, marks it executable and, where the desktop keeps a trust flag,
// trusted. Texts are GBK. `name` is cut to its last path component without
// extension when it holds a separator; ".desktop" is added unless it already
// contains it (any case). `arguments` becomes one argument after the target.
// `window_style` and `hotkey` have no counterpart in a launcher. An empty
// `desktop_dir` means the user's desktop folder. False when the target has
// no folder part or the file could not be written.
bool create_desktop_shortcut(const std::string& name, const std::string& target, const std::string& arguments = {},
                             const std::optional<std::string>& icon = std::nullopt, int window_style = 0,
                             const std::string& description = {}, const std::string& hotkey = {},
                             const std::string& desktop_dir = {});

// The desktop folder (UTF-8, no trailing '/'): XDG_DESKTOP_DIR from
// <config>/user-dirs.dirs, where <config> is $XDG_CONFIG_HOME when absolute,
// else ~/.config; otherwise ~/Desktop.
std::string user_desktop_dir();
// The same from given values of HOME and XDG_CONFIG_HOME.
std::string desktop_dir_for(std::string_view home, std::string_view xdg_config_home);

// Desktop Entry value escaping (UTF-8 in, UTF-8 out).
// A string value: backslash, newline, tab, return and a leading space escaped.
std::string desktop_string(std::string_view value);
// One argument of the Exec key: quoted, with the quoting rule applied first
// and the string escaping second; '%' doubled.
std::string desktop_exec_arg(std::string_view arg);

// The shortcut file name that `name` (GBK) gives, without the folder.
std::string shortcut_file_name(const std::string& name);

}  // namespace morwent
