#pragma once
// Process and thread helpers on POSIX. They hold no state.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace morwent {

class UiDispatcher;

// Wait units: 0 ms, 1 s, 2 min, 3 h; any other value v multiplies by v.
// On the UI thread of `dispatcher` events keep being handled; elsewhere it sleeps.
bool wait_pumping(UiDispatcher* dispatcher, std::int64_t duration, int unit = 0);

// Starts fn on a detached thread; returns a non-zero identifier of it.
std::uint64_t start_thread(std::function<void()> fn);

// The first running process whose executable file name equals `name`: the
// name of its /proc/<pid>/exe target, else of argv[0], else its comm (which
// the kernel cuts to 15 characters); 0 when none.
pid_t find_process(std::string_view name, bool case_sensitive = false);
// SIGKILL; false for 0 or when it cannot be signalled.
bool terminate_process(pid_t pid);
// Ends the own process at once with code 0; no exit routine runs.
[[noreturn]] void terminate_self();

// Starts `path` with `args` (argv[1..]) in `working_dir` (empty: the folder
// of `path`); with `wait` it waits for the end. Returns the pid, 0 on failure.
// No shell is involved; the child inherits no descriptor beyond 0, 1 and 2,
// and starts with default signal handling. Paths and arguments are
// file-system bytes (UTF-8): convert GBK texts with to_utf8 first. Without
// `wait` the child is reaped in the background, so keep no use of its pid
// beyond signalling it.
pid_t create_process(const std::string& path, const std::vector<std::string>& args, bool wait,
                     const std::string& working_dir = {});

// True only for a 32-bit build on a 64-bit kernel, as IsWow64Process
// answers; the 64-bit build always says false.
bool is_wow64();

}  // namespace morwent
