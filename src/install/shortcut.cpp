/*
 * Builds a freedesktop launcher for a GBK-named target. The name is cut to a file name with a
 * ".desktop" suffix, and the folder comes from user-dirs.dirs or falls back to ~/Desktop. Every
 * value is converted to UTF-8 and escaped before it is written. create_desktop_shortcut removes
 * any old file first, then creates the new one with O_EXCL, so an entry that appears in between
 * makes the write fail rather than be overwritten; last, gio is asked to mark the file trusted.
 */
#include "install/shortcut.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "install/process_runner.h"
#include "util/code_page.h"
#include "util/text.h"

namespace morwent {
namespace {

constexpr std::string_view kExtension = ".desktop";
// Shown when the caller names no icon: the theme's generic program icon.
constexpr std::string_view kDefaultIcon = "application-x-executable";

bool is_separator(char c) { return c == '\\' || c == '/'; }

// Byte offset of the last separator that starts a character; npos when none.
size_t last_separator(std::string_view text) {
  size_t found = std::string_view::npos;
  for (size_t i = 0; i < text.size();) {
    if (is_separator(text[i])) found = i;
    // A GBK lead byte with a byte after it consumes both, so a trail byte equal to '\\' is never
    // taken for a separator; a lead byte at the very end counts alone.
    i += (gbk_lead_byte(static_cast<unsigned char>(text[i])) && i + 1 < text.size()) ? 2 : 1;
  }
  return found;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Only `text` is lowered, so `needle` must already be lower case, as kExtension is; the first
// match wins, e.g. "Game.DESKTOP" finds ".desktop" at 4.
size_t find_ignoring_case(std::string_view text, std::string_view needle) {
  if (needle.size() > text.size()) return std::string_view::npos;
  for (size_t i = 0; i + needle.size() <= text.size(); ++i) {
    size_t k = 0;
    while (k < needle.size() && ascii_lower(text[i + k]) == needle[k]) ++k;
    if (k == needle.size()) return i;
  }
  return std::string_view::npos;
}

// The name cut to its last component without extension when it holds a separator.
std::string clean_name(const std::string& name) {
  // A name without a separator is returned whole, extension included; after a separator "b.c.exe"
  // becomes "b.c", since only the last dot is cut.
  size_t sep = last_separator(name);
  if (sep == std::string::npos) return name;
  std::string last = name.substr(sep + 1);
  size_t dot = last.rfind('.');
  if (dot != std::string::npos) last.erase(dot);
  return last;
}

std::string home_dir() {
  // A set, non-empty HOME wins; otherwise the password database is asked, and the result is empty
  // when neither gives a folder.
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* result = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result && result->pw_dir)
    return result->pw_dir;
  return {};
}

// The value of XDG_DESKTOP_DIR in a user-dirs.dirs line, or nothing.
std::optional<std::string> desktop_entry_of(std::string_view line, std::string_view home) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  // The key must start the line after blanks and match exactly; a quoted value is required after
  // '='.
  constexpr std::string_view key = "XDG_DESKTOP_DIR";
  if (line.substr(0, key.size()) != key) return std::nullopt;
  line.remove_prefix(key.size());
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  if (line.empty() || line.front() != '=') return std::nullopt;
  line.remove_prefix(1);
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  if (line.empty() || line.front() != '"') return std::nullopt;
  line.remove_prefix(1);
  std::string value;
  bool closed = false;
  for (size_t i = 0; i < line.size(); ++i) {
    // A backslash takes the next character literally, so \" does not close the value; a lone
    // backslash at the end is kept as is.
    if (line[i] == '\\' && i + 1 < line.size()) {
      value += line[++i];
    } else if (line[i] == '"') {
      closed = true;
      break;
    } else {
      value += line[i];
    }
  }
  // A value without its closing quote is rejected.
  if (!closed) return std::nullopt;
  // Trailing slashes are removed afterwards, but "/" itself is kept.
  std::string path;
  // substr(5) keeps the slash: "$HOME/Desktop" with home "/home/u" gives "/home/u/Desktop";
  // "$HOMEX" is rejected.
  if (value == "$HOME" || value.rfind("$HOME/", 0) == 0) {
    path = std::string(home) + value.substr(5);
  } else if (!value.empty() && value.front() == '/') {
    path = value;
  } else {
    return std::nullopt;  // only "$HOME/..." and absolute paths are allowed there
  }
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

bool write_new_file(const std::string& path, const std::string& bytes) {
  // O_EXCL with O_NOFOLLOW fails on any existing entry, a symbolic link included, so nothing is
  // written through a link.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0755);
  if (fd < 0) return false;
  bool ok = true;
  for (size_t done = 0; ok && done < bytes.size();) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      ok = false;
    }
  }
  // Launchers are started only when executable, whatever the umask says.
  if (fchmod(fd, 0755) != 0) ok = false;
  if (close(fd) != 0) ok = false;
  // A failed write or close removes the partial file, so no broken launcher is left.
  if (!ok) unlink(path.c_str());
  return ok;
}

// Desktops that keep a trust flag (GNOME's metadata::trusted) start an
// executable launcher without asking only when it is set; elsewhere it is
// harmless. Only tried inside a desktop session, where gio has its bus.
void mark_trusted(const std::string& path) {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!bus || !*bus) return;
  std::string gio = find_in_path("gio");
  if (gio.empty()) return;
  // The result is ignored; a failed gio call does not change what create_desktop_shortcut returns.
  ProcessRunner::run_program({gio, "set", path, "metadata::trusted", "true"});
}

}  // namespace

std::string desktop_string(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      // Only a space in the first position becomes "\s": " Game" gives "\sGame", inner spaces
      // stay.
      case ' ': out += (i == 0) ? "\\s" : " "; break;
      default: out += c;
    }
  }
  return out;
}

std::string desktop_exec_arg(std::string_view arg) {
  std::string quoted = "\"";
  for (char c : arg) {
    // Quoting comes first and string escaping second, so backslashes double: a"b becomes "a\\"b"
    // in the file; the leading quote also keeps desktop_string from writing "\s".
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';  // a literal percent is "%%", not a field code
    quoted += c;
  }
  quoted += '"';
  return desktop_string(quoted);
}

std::string desktop_dir_for(std::string_view home, std::string_view xdg_config_home) {
  // An empty or relative XDG_CONFIG_HOME falls back to home + "/.config".
  std::string config = (!xdg_config_home.empty() && xdg_config_home.front() == '/')
                           ? std::string(xdg_config_home)
                           : std::string(home) + "/.config";
  // A missing or unreadable file yields no lines, so the ~/Desktop fallback is used.
  std::ifstream in(config + "/user-dirs.dirs");
  std::string line;
  std::optional<std::string> found;
  while (std::getline(in, line)) {
    // Later lines win, as when the file is read by a shell.
    if (auto dir = desktop_entry_of(line, home)) found = std::move(dir);
  }
  // An empty result, as "$HOME" with an empty home gives, also falls back.
  if (found && !found->empty()) return *found;
  return std::string(home) + "/Desktop";
}

std::string user_desktop_dir() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // An unset XDG_CONFIG_HOME is passed as empty.
  return desktop_dir_for(home_dir(), config ? config : "");
}

std::string shortcut_file_name(const std::string& name) {
  std::string cleaned = clean_name(name);
  // The check looks anywhere in the name, not only at its end: "My.Desktop.Game" is kept
  // unchanged.
  if (find_ignoring_case(cleaned, kExtension) == std::string::npos) cleaned += kExtension;
  return cleaned;
}

bool create_desktop_shortcut(const std::string& name, const std::string& target, const std::string& arguments,
                             const std::optional<std::string>& icon, int /*window_style*/,
                             const std::string& description, const std::string& /*hotkey*/,
                             const std::string& desktop_dir) {
  std::string desktop = desktop_dir.empty() ? user_desktop_dir() : desktop_dir;
  std::string file_name = shortcut_file_name(name);
  // Only the file name is converted; the folder is already UTF-8.
  std::string path = desktop + "/" + to_utf8(file_name);

  // The old launcher goes first (a link is removed, not followed).
  unlink(path.c_str());

  std::string target_utf8 = to_utf8(target);
  size_t slash = target_utf8.rfind('/');
  // A target without '/' after conversion, such as "Game.exe", gives no working folder and fails;
  // Path keeps the trailing slash.
  if (slash == std::string::npos) return false;
  std::string working_dir = target_utf8.substr(0, slash + 1);

  std::string shown = clean_name(name);
  if (size_t at = find_ignoring_case(shown, kExtension);
      at != std::string::npos && at + kExtension.size() == shown.size())
    shown.erase(at);
  // A trailing ".desktop" is dropped from the shown name; a name that is only ".desktop" leaves it
  // empty, and the target's file name is shown.
  std::string shown_utf8 = shown.empty() ? target_utf8.substr(slash + 1) : to_utf8(shown);

  std::ostringstream entry;
  entry << "[Desktop Entry]\n"
        << "Type=Application\n"
        << "Version=1.0\n"
        << "Name=" << desktop_string(shown_utf8) << "\n";
  if (!description.empty()) entry << "Comment=" << desktop_string(to_utf8(description)) << "\n";
  entry << "Exec=" << desktop_exec_arg(target_utf8);
  // The whole arguments text is quoted as one argument, so "-a -b" reaches the target as a single
  // word.
  if (!arguments.empty()) entry << " " << desktop_exec_arg(to_utf8(arguments));
  entry << "\n"
        << "Path=" << desktop_string(working_dir) << "\n"
        << "Icon=" << desktop_string(icon ? to_utf8(*icon) : std::string(kDefaultIcon)) << "\n"
        << "Terminal=false\n";

  std::error_code ec;
  // Errors are ignored here; a folder that cannot be made makes write_new_file fail.
  std::filesystem::create_directories(desktop, ec);
  if (!write_new_file(path, entry.str())) return false;
  // Trust is asked for only after the file was written.
  mark_trusted(path);
  return true;
}

}  // namespace morwent
