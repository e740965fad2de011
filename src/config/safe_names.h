#pragma once
// Checks for names that come from the configuration server: the archive's
// file name, the client folder and the game's executable path must all
// stay inside the chosen directory. Header-only, so extraction can use the
// same rules without linking the configuration channel.
//
// Names are GBK: a '\' that is the second byte of a double-byte character
// is part of that character, not a separator.

#include <string>
#include <string_view>

#include "util/text.h"

namespace morwent {

namespace safe_names_detail {

// Calls part(component) for every component between '/' and '\'; false as
// soon as part() refuses one. `absolute` is set when the path starts with a
// separator.
template <typename Fn>
bool for_each_component(std::string_view path, bool& absolute, Fn&& part) {
  absolute = !path.empty() && (path.front() == '/' || path.front() == '\\');
  std::size_t start = 0;
  std::size_t i = 0;
  while (i <= path.size()) {
    if (i < path.size() && gbk_lead_byte(static_cast<unsigned char>(path[i])) && i + 1 < path.size()) {
      i += 2;
      continue;
    }
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      if (!part(path.substr(start, i - start))) return false;
      start = i + 1;
    }
    ++i;
  }
  return true;
}

// ".." climbs out; ':' names a drive or a stream on Windows, so no part may hold one.
inline bool harmless_part(std::string_view part) {
  return part != ".." && part.find(':') == std::string_view::npos && part.find('\0') == std::string_view::npos;
}

}  // namespace safe_names_detail

// One plain file name: not empty, not "." or "..", no separator, no ':'.
inline bool is_plain_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  bool absolute = false;
  int parts = 0;
  bool ok = safe_names_detail::for_each_component(name, absolute, [&](std::string_view part) {
    ++parts;
    return safe_names_detail::harmless_part(part);
  });
  return ok && parts == 1;
}

// A path relative to a directory that cannot leave it: not absolute, no ".."
// part, no ':'. Empty means the directory itself.
inline bool stays_inside(std::string_view path) {
  bool absolute = false;
  bool ok = safe_names_detail::for_each_component(path, absolute, safe_names_detail::harmless_part);
  return ok && !absolute;
}

// client_exe_path writes "#" for "\".
inline std::string exe_path_with_separators(std::string_view client_exe_path) {
  std::string path(client_exe_path);
  for (char& c : path) {
    if (c == '#') c = '\\';
  }
  return path;
}

// The three names of a configuration record.
inline bool config_names_safe(std::string_view file_name, std::string_view client_folder,
                              std::string_view client_exe_path) {
  return is_plain_file_name(file_name) && stays_inside(client_folder) &&
         stays_inside(exe_path_with_separators(client_exe_path));
}

}  // namespace morwent
