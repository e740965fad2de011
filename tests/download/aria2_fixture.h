/*
 * Starts a real aria2 engine for tests: the system aria2c is copied into a temporary folder as
 * derod2a.exe through the write_program hook, and launch_aria2 runs it on a free port, recording
 * port and secret in a DownloaderState. Aria2Engine owns the folder, the state and the launch
 * result for its lifetime and ends the engine by program path when destroyed. running_copy finds
 * the engine's process through /proc by its executable.
 */
#pragma once
// The real aria2 (the system's aria2c, copied as "derod2a.exe" into a
// private folder) launched on an ephemeral port, for the download tests.
// Header-only, so the start-button tests can use it too.

#include <arpa/inet.h>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "../support/ports.h"
#include "download/aria2_launcher.h"
#include "state/downloader_state.h"
#include "../support/peer.h"

namespace morwent::test {

inline constexpr const char* kSystemAria2 = "/usr/bin/aria2c";


// Replaces any earlier copy and makes the result readable, writable and executable by its owner;
// returns false if either step fails.
inline bool copy_program(const std::string& from, const std::string& to) {
  std::error_code ec;
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) return false;
  std::filesystem::permissions(to, std::filesystem::perms::owner_all, ec);
  return !ec;
}

// The pid of the running process whose executable is `program`; 0 when none.
inline pid_t running_copy(const std::string& program) {
  char target[PATH_MAX];
  // Resolving the path first makes it comparable with the resolved path that each /proc/<pid>/exe
  // link holds; a path that cannot be resolved gives 0.
  if (!realpath(program.c_str(), target)) return 0;
  pid_t found = 0;
  if (DIR* proc = opendir("/proc")) {
    while (dirent* e = readdir(proc)) {
      char* end = nullptr;
      long pid = std::strtol(e->d_name, &end, 10);
      // Skips /proc entries whose names are not wholly a positive number.
      if (pid <= 0 || *end) continue;
      char exe[PATH_MAX];
      ssize_t n = readlink(("/proc/" + std::string(e->d_name) + "/exe").c_str(), exe, sizeof exe - 1);
      // readlink does not terminate the buffer, so only the n bytes it returned are compared.
      if (n > 0 && std::string(exe, static_cast<std::size_t>(n)) == target) {
        found = static_cast<pid_t>(pid);
        break;
      }
    }
    closedir(proc);
  }
  return found;
}

class Aria2Engine {
 public:
  // The launch happens in the constructor, so result() is settled as soon as the object exists;
  // the tests treat 0 as a running engine.
  Aria2Engine() {
    program_ = dir_.path() + "/derod2a.exe";
    Aria2LaunchOptions options;
    options.write_program = [](const std::string& path) { copy_program(kSystemAria2, path); };
    result_ = launch_aria2(state_, program_, std::to_string(free_port()), {}, options);
  }
  // Ends the engine by its program path, because no pid is kept.
  ~Aria2Engine() { terminate_stale_engine(program_); }
  Aria2Engine(const Aria2Engine&) = delete;
  Aria2Engine& operator=(const Aria2Engine&) = delete;

  int result() const { return result_; }
  DownloaderState& state() { return state_; }
  const std::string& program() const { return program_; }
  const std::string& folder() const { return dir_.path(); }
  std::string port() const { return state_.get(&StateFields::rpc_port); }
  std::string secret() const { return state_.get(&StateFields::rpc_secret); }

 private:
  TempDir dir_;
  std::string program_;
  DownloaderState state_;
  int result_ = -1;
};

}  // namespace morwent::test
