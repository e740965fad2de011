/*
 * Starts a Python script from tools/peers under the repository root as a child process with
 * "--port 0", reads its standard output up to the first newline, and takes the port from a "READY
 * <port>" line. PeerProcess owns the child's pid; stop(), the destructor, move assignment and a
 * failed start all send SIGTERM and wait for the child. TempDir makes a unique folder and deletes
 * it with its contents when destroyed. read_file and write_file move whole files as raw bytes.
 */
#include "peer.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace morwent::test {

std::string source_dir() { return MORWENT_SOURCE_DIR; }

// The source is left with pid 0 and port 0, so its destructor's stop() does nothing and the child
// is reaped once.
PeerProcess::PeerProcess(PeerProcess&& other) noexcept : pid_(other.pid_), port_(other.port_) {
  other.pid_ = 0;
  other.port_ = 0;
}

PeerProcess& PeerProcess::operator=(PeerProcess&& other) noexcept {
  if (this != &other) {
    // The child this object already held is terminated and reaped before the other's is taken
    // over; otherwise nothing would stop it.
    stop();
    pid_ = other.pid_;
    port_ = other.port_;
    other.pid_ = 0;
    other.port_ = 0;
  }
  return *this;
}

PeerProcess::~PeerProcess() { stop(); }

void PeerProcess::stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    // A wait cut short by a signal is retried, so the child is still reaped.
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  // Reset even when no child ran, so stop() can be called again and operator bool turns false.
  pid_ = 0;
  port_ = 0;
}

PeerProcess PeerProcess::start(const std::string& script, const std::vector<std::string>& args) {
  PeerProcess peer;
  int out[2];
  if (pipe(out) != 0) return peer;
  std::string path = source_dir() + "/tools/peers/" + script;
  // "-u" keeps Python's output unbuffered, so the READY line reaches the pipe as soon as it is
  // printed.
  std::vector<std::string> argv_s{"python3", "-u", path, "--port", "0"};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  pid_t pid = fork();
  if (pid == 0) {
    // The child's standard output becomes the pipe's write end; both original descriptors are
    // closed, leaving that as the pipe's only writer in the child.
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp("python3", argv.data());
    // Reached only if exec fails; _exit skips flushing stdio buffers copied from the parent.
    _exit(127);
  }
  // With the parent's write end closed, read() returns 0 once the child exits or closes its
  // output, which ends the loop below.
  close(out[1]);
  if (pid < 0) {
    close(out[0]);
    return peer;
  }
  peer.pid_ = pid;
  std::string line;
  pollfd pfd{out[0], POLLIN, 0};
  // Generous: a loaded machine may take a while to start Python.
  for (int waited = 0; waited < 60000 && line.find('\n') == std::string::npos;) {
    // Each round counts 100 ms even when data arrives sooner, so at most 600 rounds run.
    int r = poll(&pfd, 1, 100);
    waited += 100;
    if (r <= 0) continue;
    char buf[256];
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  close(out[0]);
  // "READY 41234\n" gives 41234: atoi starts after the 6-character prefix and stops at the
  // newline. Any other line leaves the port at 0.
  if (line.rfind("READY ", 0) == 0) peer.port_ = std::atoi(line.c_str() + 6);
  // A peer that never reported a port is stopped, so a failed start leaves no process running.
  if (peer.port_ == 0) peer.stop();
  return peer;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "morwent-test-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place; on failure path_ stays empty and the destructor removes
  // nothing.
  if (char* p = mkdtemp(pattern.data())) path_ = p;
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& bytes) {
  // trunc drops any earlier contents, and binary writes the bytes unchanged.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace morwent::test
