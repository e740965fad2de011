/*
 * Detects another running copy in two ways: by listing the executable names of processes from
 * /proc and counting this program's name, and by holding an flock on a file in the private folder.
 * The decision counts another instance when the lock is held elsewhere or the name appears at
 * least twice. An unavailable lock counts for nothing. The AppContext overload keeps its lock in a
 * function-local static, so the lock stays held until the process ends.
 */
#include "shell/single_instance.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <fstream>

#include "platform/paths.h"
#include "state/app_context.h"

namespace morwent {
namespace {

// The kernel keeps at most this many bytes of a process's name in "comm".
constexpr std::size_t kCommLength = 15;

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Each byte is cast to unsigned char before std::tolower, because a negative char value is
    // undefined there.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

std::string exe_name(const std::string& pid_dir) {
  char buffer[4096];
  ssize_t n = readlink((pid_dir + "/exe").c_str(), buffer, sizeof buffer);
  // A failed readlink (such as another user's process) gives n <= 0. A full buffer may mean the
  // target was cut off, so it is rejected too.
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) return {};
  std::string target(buffer, static_cast<std::size_t>(n));
  constexpr std::string_view kDeleted = " (deleted)";
  // The kernel appends " (deleted)" when the executable was removed; "/opt/x/morwent (deleted)"
  // becomes "morwent".
  if (target.size() > kDeleted.size() && target.ends_with(kDeleted)) target.resize(target.size() - kDeleted.size());
  auto slash = target.rfind('/');
  return slash == std::string::npos ? target : target.substr(slash + 1);
}

std::string comm_name(const std::string& pid_dir) {
  std::ifstream in(pid_dir + "/comm");
  std::string name;
  // Only the first line is read; an unreadable file leaves the name empty.
  std::getline(in, name);
  return name;
}

}  // namespace

std::vector<std::string> running_process_names() {
  std::vector<std::string> names;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return names;
  while (dirent* entry = readdir(proc)) {
    std::string_view pid = entry->d_name;
    // Only all-digit entries are processes; this skips "self", "." and the other non-process
    // entries.
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string_view::npos) continue;
    std::string dir = "/proc/" + std::string(pid);
    std::string name = exe_name(dir);
    if (name.empty()) name = comm_name(dir);  // other users' processes, kernel threads
    if (!name.empty()) names.push_back(std::move(name));
  }
  closedir(proc);
  return names;
}

int count_processes_named(const std::vector<std::string>& names, std::string_view own_name) {
  // An empty own name matches nothing, so the name sign never fires.
  if (own_name.empty()) return 0;
  int count = 0;
  for (const auto& name : names) {
    // A name of exactly 15 bytes may be a shortened comm, so it is compared with the first 15
    // bytes of own_name. For example, comm "morwent-install" matches own name "morwent-installer".
    bool shortened = name.size() == kCommLength && own_name.size() > kCommLength;
    if (equal_ignoring_case(name, shortened ? own_name.substr(0, kCommLength) : own_name)) ++count;
  }
  return count;
}

// The moved-from object gives up the descriptor, so only one object ever closes it.
InstanceLock::InstanceLock(InstanceLock&& other) noexcept : fd_(other.fd_), state_(other.state_) {
  other.fd_ = -1;
  other.state_ = State::none;
}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = other.fd_;
    state_ = other.state_;
    other.fd_ = -1;
    other.state_ = State::none;
  }
  return *this;
}

InstanceLock::~InstanceLock() { release(); }

void InstanceLock::release() {
  // Closing the descriptor drops the flock.
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  state_ = State::none;
}

InstanceLock::State InstanceLock::acquire(const std::string& path) {
  release();
  // O_NOFOLLOW refuses a symlink at the path, and O_CLOEXEC keeps the descriptor out of programs
  // this process starts.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return state_ = State::unavailable;
  int rc;
  // The attempt is retried when a signal interrupts it; LOCK_NB means it never waits for the
  // holder.
  do {
    rc = flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) {
    fd_ = fd;
    return state_ = State::acquired;
  }
  // errno is read before close, which could change it.
  bool busy = errno == EWOULDBLOCK;
  close(fd);
  return state_ = busy ? State::held_elsewhere : State::unavailable;
}

bool another_instance_running(const std::vector<std::string>& process_names, std::string_view own_name,
                              InstanceLock::State lock) {
  return lock == InstanceLock::State::held_elsewhere || count_processes_named(process_names, own_name) >= 2;
}

bool another_instance_running(std::string_view own_name, const std::string& lock_path, InstanceLock& lock) {
  InstanceLock::State state = lock_path.empty() ? InstanceLock::State::unavailable : lock.acquire(lock_path);
  return another_instance_running(running_process_names(), own_name, state);
}

bool another_instance_running(AppContext& ctx) {
  // Lives until the process ends, so the lock does too.
  static InstanceLock lock;
  // temp_dir ends with '/', so plain concatenation gives the file path.
  std::string lock_path = ctx.temp_dir.empty() ? std::string() : ctx.temp_dir + "instance.lock";
  return another_instance_running(program_file_name(), lock_path, lock);
}

}  // namespace morwent
