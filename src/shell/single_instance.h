#pragma once
// Telling whether another copy of the program runs. Two signs count: the
// program's own executable name among the running processes a second time
// (the first is this process), or the instance lock in the private folder
// held by another process. The lock also settles two copies started in the
// same instant, which the process list alone cannot tell apart.

#include <string>
#include <string_view>
#include <vector>

namespace morwent {

struct AppContext;

// The executable file name of every running process that can be read:
// the target of /proc/<pid>/exe, else the kernel's (possibly shortened) name.
std::vector<std::string> running_process_names();

// How many entries name the executable `own_name`, ignoring ASCII case.
// Whole names only: "morwent" is not found inside "morwent-helper".
int count_processes_named(const std::vector<std::string>& names, std::string_view own_name);

// An exclusive advisory lock (flock) on a file; released when destroyed or
// when the process ends, however it ends.
class InstanceLock {
 public:
  enum class State { none, acquired, held_elsewhere, unavailable };

  InstanceLock() = default;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  ~InstanceLock();

  // Creates the file (0600, links refused) when missing and tries the lock
  // without waiting. `unavailable` when the file cannot be opened.
  State acquire(const std::string& path);
  State state() const { return state_; }

 private:
  void release();
  int fd_ = -1;
  State state_ = State::none;
};

// The decision itself, from the two signs.
bool another_instance_running(const std::vector<std::string>& process_names, std::string_view own_name,
                              InstanceLock::State lock);

// Looks at the live system. A lock taken here stays in `lock`; keep it for
// as long as this instance runs.
bool another_instance_running(std::string_view own_name, const std::string& lock_path, InstanceLock& lock);

// The start-up check of the shipped program: own executable name, lock file
// "instance.lock" in ctx.temp_dir (skipped when there is no private folder);
// the lock is held until the process ends.
bool another_instance_running(AppContext& ctx);

}  // namespace morwent
