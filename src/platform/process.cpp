#include "platform/process.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <csignal>
#include <dirent.h>
#include <fstream>
#include <limits>
#include <spawn.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/ui.h"

extern char** environ;

namespace morwent {
namespace {

std::int64_t unit_multiplier(int unit) {
  switch (unit) {
    case 0:
      return 1;
    case 1:
      return 1000;
    case 2:
      return 60000;
    case 3:
      return 3600000;
    default:
      return unit;
  }
}

std::string basename_of(std::string_view path) {
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string read_small_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string data;
  char buf[4096];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    data.append(buf, static_cast<std::size_t>(in.gcount()));
    if (data.size() > 65536) break;
  }
  return data;
}

bool is_zombie(const std::string& proc_dir) {
  // The state follows the last ')' of the command name in /proc/<pid>/stat.
  const std::string stat = read_small_file(proc_dir + "/stat");
  const auto paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z';
}

// The executable file name of a process: the target of its exe link, else
// argv[0], else comm (which the kernel cuts to 15 characters).
std::string executable_name(const std::string& proc_dir) {
  char target[4096];
  const ssize_t n = readlink((proc_dir + "/exe").c_str(), target, sizeof target - 1);
  if (n > 0) {
    std::string_view path(target, static_cast<std::size_t>(n));
    // A running program whose file was replaced keeps the old name.
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.ends_with(kDeleted)) path.remove_suffix(kDeleted.size());
    return basename_of(path);
  }
  const std::string cmdline = read_small_file(proc_dir + "/cmdline");
  if (!cmdline.empty() && cmdline[0] != '\0') return basename_of(cmdline.c_str());
  std::string comm = read_small_file(proc_dir + "/comm");
  if (!comm.empty() && comm.back() == '\n') comm.pop_back();
  return comm;
}

bool equal_names(std::string_view a, std::string_view b, bool case_sensitive) {
  if (case_sensitive) return a == b;
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

pid_t wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return pid;
}

}  // namespace

bool wait_pumping(UiDispatcher* dispatcher, std::int64_t duration, int unit) {
  const std::int64_t multiplier = unit_multiplier(unit);
  std::int64_t ms = 0;
  if (duration > 0 && multiplier > 0)
    ms = duration > std::numeric_limits<std::int64_t>::max() / multiplier ? std::numeric_limits<std::int64_t>::max()
                                                                         : duration * multiplier;
  // Keep the deadline arithmetic of the clocks away from overflow.
  ms = std::min<std::int64_t>(ms, std::int64_t{1} << 40);
  const std::chrono::milliseconds wait(ms);
  if (dispatcher && dispatcher->on_ui_thread())
    dispatcher->pump_for(wait);
  else
    std::this_thread::sleep_for(wait);
  return true;
}

std::uint64_t start_thread(std::function<void()> fn) {
  static std::atomic<std::uint64_t> next_id{1};
  try {
    std::thread(std::move(fn)).detach();
  } catch (...) {
    return 0;  // no thread could be created
  }
  return next_id.fetch_add(1);
}

pid_t find_process(std::string_view name, bool case_sensitive) {
  DIR* proc = opendir("/proc");
  if (!proc) return 0;
  pid_t found = 0;
  while (dirent* entry = readdir(proc)) {
    const char* d = entry->d_name;
    if (!*d || !std::all_of(d, d + std::strlen(d), [](char c) { return c >= '0' && c <= '9'; })) continue;
    const std::string dir = std::string("/proc/") + d;
    if (!equal_names(executable_name(dir), name, case_sensitive)) continue;
    // An ended child that nobody reaped yet is not running.
    if (is_zombie(dir)) continue;
    found = static_cast<pid_t>(std::stol(d));
    break;
  }
  closedir(proc);
  return found;
}

bool terminate_process(pid_t pid) {
  // 0 and negative ids would signal whole process groups.
  if (pid <= 0) return false;
  return kill(pid, SIGKILL) == 0;
}

void terminate_self() { _exit(0); }

pid_t create_process(const std::string& path, const std::vector<std::string>& args, bool wait,
                     const std::string& working_dir) {
  if (path.empty()) return 0;
  std::string dir = working_dir;
  if (dir.empty()) {
    const auto slash = path.rfind('/');
    if (slash != std::string::npos) dir = slash == 0 ? "/" : path.substr(0, slash);
  }

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // As with CreateProcess without inherited handles: the child gets only
  // the standard streams, a clean signal mask and default SIGPIPE.
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (posix_spawn_file_actions_init(&actions) != 0) return 0;
  if (posix_spawnattr_init(&attr) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return 0;
  }
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  int rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &defaults);
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (rc == 0 && !dir.empty()) rc = posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  pid_t pid = 0;
  if (rc == 0) rc = posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return 0;

  if (wait) return wait_for(pid);
  // Nobody asks for the exit code later; reap it so no zombie stays behind.
  try {
    std::thread([pid] { wait_for(pid); }).detach();
  } catch (...) {
  }
  return pid;
}

bool is_wow64() {
  // True, as on Windows, only for a 32-bit build running on a 64-bit kernel.
  if constexpr (sizeof(void*) >= 8) {
    return false;
  } else {
    utsname u{};
    if (uname(&u) != 0) return false;
    const std::string_view machine(u.machine);
    return machine == "x86_64" || machine == "aarch64" || machine.ends_with("64");
  }
}

}  // namespace morwent
