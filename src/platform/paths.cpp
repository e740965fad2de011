#include "platform/paths.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace morwent {
namespace {

std::string home_dir() {
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') return home;
  if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/') return pw->pw_dir;
  return {};
}

// The cache root: XDG_CACHE_HOME only when absolute, as the base
// directory rules ask.
std::string cache_root() {
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && xdg[0] == '/') return xdg;
  const std::string home = home_dir();
  return home.empty() ? std::string() : home + "/.cache";
}

std::string self_exe() {
  char target[4096];
  const ssize_t n = readlink("/proc/self/exe", target, sizeof target - 1);
  if (n <= 0) return {};
  std::string path(target, static_cast<std::size_t>(n));
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  return path;
}

}  // namespace

std::string private_temp_dir() {
  const std::string root = cache_root();
  if (root.empty()) return {};
  // The cache root may not exist yet on a fresh account.
  if (mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) return {};
  const std::string dir = root + "/morwent";
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};

  // Check what is really there through a descriptor, so a link or a swapped
  // entry cannot slip in between the check and the mode fix.
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat st {};
  bool ok = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
  if (ok && (st.st_mode & 07777) != 0700) ok = fchmod(fd, 0700) == 0;
  close(fd);
  return ok ? dir + "/" : std::string();
}

std::string program_dir() {
  const std::string exe = self_exe();
  const auto slash = exe.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? std::string("/") : exe.substr(0, slash);
}

std::string program_file_name() {
  const std::string exe = self_exe();
  return exe.substr(exe.rfind('/') + 1);
}

}  // namespace morwent
