#include "install/process_runner.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace morwent {
namespace {

struct Child {
  pid_t pid = -1;
  int out = -1;    // read end of the output pipe, non-blocking
  int pidfd = -1;  // readable once the child has ended; -1 where the kernel has none
};

Child spawn(const std::vector<std::string>& args, const std::string& working_dir) {
  Child child;
  if (args.empty() || args[0].empty()) return child;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return child;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  if (!working_dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, working_dir.c_str());

  // The child starts with default handling of the signals a parent commonly
  // ignores or blocks, so a closed pipe or a finished grandchild behaves as usual.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGCHLD, SIGINT, SIGQUIT, SIGTERM, SIGHUP}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);  // only the child writes
  if (rc != 0) {
    close(fds[0]);
    return child;
  }
  fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  child.pid = pid;
  child.out = fds[0];
  child.pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  return child;
}

// Reads the pipe as output arrives until the child has ended and the pipe is
// empty (or closed), or until on_chunk returns true. Blocks in poll() only.
// Returns true when on_chunk stopped it.
template <typename OnChunk>
bool pump(const Child& child, OnChunk&& on_chunk) {
  char buf[65536];
  for (;;) {
    pollfd fds[2] = {{child.out, POLLIN, 0}, {child.pidfd, POLLIN, 0}};
    int r = poll(fds, child.pidfd >= 0 ? 2 : 1, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (fds[0].revents != 0) {
      ssize_t n = read(child.out, buf, sizeof buf);
      if (n > 0) {
        if (on_chunk(std::string_view(buf, static_cast<size_t>(n)))) return true;
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      return false;  // end of output (or a broken pipe)
    }
    if (fds[1].revents != 0) {
      // The child has ended: what the pipe holds now is the rest of its
      // output. A grandchild that still holds the pipe is not waited for.
      for (;;) {
        ssize_t n = read(child.out, buf, sizeof buf);
        if (n > 0) {
          if (on_chunk(std::string_view(buf, static_cast<size_t>(n)))) return true;
          continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return false;
      }
    }
  }
}

void reap(Child& child) {
  close(child.out);
  if (child.pidfd >= 0) close(child.pidfd);
  int status = 0;
  while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
  }
}

std::string run_child(Child child, const ChunkHandler& handler) {
  std::string output;
  if (child.pid <= 0) return output;
  bool stopped = pump(child, [&](std::string_view chunk) {
    output.append(chunk);
    return handler && handler(chunk);
  });
  if (stopped) {
    // Leave the child running; keep its pipe drained and reap it when it ends.
    std::thread([child]() mutable {
      pump(child, [](std::string_view) { return false; });
      reap(child);
    }).detach();
  } else {
    reap(child);
  }
  return output;
}

}  // namespace

std::string ProcessRunner::run(const std::string& command, const ChunkHandler& handler) {
  return run_child(spawn({"/bin/sh", "-c", command}, {}), handler);
}

std::string ProcessRunner::run_program(const std::vector<std::string>& argv, const ChunkHandler& handler,
                                       const std::string& working_dir) {
  return run_child(spawn(argv, working_dir), handler);
}

std::string find_in_path(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos) return {};
  const char* env = std::getenv("PATH");
  std::string_view path = env && *env ? env : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    size_t colon = path.find(':');
    std::string_view dir = path.substr(0, colon);
    if (!dir.empty()) {
      std::string candidate = std::string(dir) + "/" + std::string(name);
      struct stat st {};
      if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    if (colon == std::string_view::npos) return {};
    path.remove_prefix(colon + 1);
  }
}

}  // namespace morwent
